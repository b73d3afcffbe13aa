// stereosettings.h - StereoSettings: the stereo options a desktop user keeps between runs in
// the settings file, beside where the tracker is; the command line's options go over them.
#ifndef QUADSCENE_STEREOSETTINGS_H
#define QUADSCENE_STEREOSETTINGS_H

#include "scene/stereomode.h"
#include "tracker/stylusfilter.h"

#include <QString>
#include <QStringList>

struct StereoSettings {
    StereoMode mode = StereoMode::QuadBuffer;      // where the two images go
    bool swapEyes = false;                         // each eye's image where the other's goes
    double eyeSeparation = kEyeSeparation.initial; // scene units
    double zeroParallax = kZeroParallax.initial;   // scene units from the eyes
    bool stereo = false;                           // starts in stereo, as after the button
};

// Each stereo setting, described once for the command line, the settings file's reader and
// writer, and --help: its name (the file's key and the long option), what its text may be, its
// default, and how its text is read and written.
enum class StereoKey { Stereo, Mode, SwapEyes, EyeSeparation, ZeroParallax };
inline constexpr StereoKey kStereoKeys[] = {StereoKey::Stereo, StereoKey::Mode, StereoKey::SwapEyes,
                                            StereoKey::EyeSeparation, StereoKey::ZeroParallax};
const char* keyName(StereoKey key);
// What a good value is, for messages: "true or false", "a number from 0 to 20", ...
QString keyWants(StereoKey key);
// The default, as written.
QString keyDefault(StereoKey key);
// Reads a value's text into *settings; false, and *settings untouched, for any other text.
bool readKey(StereoKey key, const QString& text, StereoSettings* settings);
// The value as the settings file holds it; readKey reads it back to the same value.
QByteArray writeKey(StereoKey key, const StereoSettings& settings);

// The file's tracker and baud keys as written. They take what --tracker and --baud take, and are
// checked by the same parse (trackeroptions.h).
struct TrackerKeys {
    bool trackerGiven = false;
    QByteArray tracker;
    bool baudGiven = false;
    QByteArray baud;
};

// $XDG_CONFIG_HOME/quadscene/quadscene.ini, ~/.config/... when that is unset, empty or relative.
QString stereoSettingsPath();

// Reads the settings file into *settings, keyed by the long option names. A missing file
// changes nothing. A file that cannot be read, is not a regular file or is too large to be a
// settings file is one line in *complaints, and nothing of it is used. A bad value, an unknown
// key or a line that is not key=value is one line naming the file (and the key), up to ten,
// then one saying how many more; what it would have set keeps its value. The tracker's keys go
// into *tracker, when given, unchecked; the stylus filter's, checked, into *filter.
void readStereoSettings(const QString& path, StereoSettings* settings, QStringList* complaints,
                        TrackerKeys* tracker = nullptr, StylusFilterSettings* filter = nullptr);

// Writes every stereo key with its value in *settings into the settings file at path, which is
// made (its folder too) when it is not there. Every other line is kept as written; a key that
// is not there yet is added outside any section. The file is written beside it and renamed over
// it, so it is either as it was or whole. False, with why in *why, when it cannot be written or
// what is there cannot be read (and so kept).
bool keepStereoSettings(const QString& path, const StereoSettings& settings, QString* why);

// The text of a depth option: a finite decimal number within the range. False for any other.
bool parseDepth(const QString& text, const DepthRange& range, double* value);
// "min to max", for messages.
QString depthRangeText(const DepthRange& range);

#endif
