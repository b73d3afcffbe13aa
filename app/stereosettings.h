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
};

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

// The text of a depth option: a finite decimal number within the range. False for any other.
bool parseDepth(const QString& text, const DepthRange& range, double* value);
// "min to max", for messages.
QString depthRangeText(const DepthRange& range);

#endif
