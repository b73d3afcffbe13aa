// stereosettings.h - StereoSettings: the stereo options a desktop user keeps between runs in
// the settings file; the command line's options go over them.
#ifndef QUADSCENE_STEREOSETTINGS_H
#define QUADSCENE_STEREOSETTINGS_H

#include "scene/stereomode.h"

#include <QString>
#include <QStringList>

struct StereoSettings {
    StereoMode mode = StereoMode::QuadBuffer;      // where the two images go
    bool swapEyes = false;                         // each eye's image where the other's goes
    double eyeSeparation = kEyeSeparation.initial; // scene units
    double zeroParallax = kZeroParallax.initial;   // scene units from the eyes
};

// $XDG_CONFIG_HOME/quadscene/quadscene.ini, ~/.config/... when that is unset.
QString stereoSettingsPath();

// Reads the settings file into *settings, keyed by the long option names. A missing file
// changes nothing. An unreadable file, a bad value or an unknown key is one line in *complaints
// naming the file (and the key); what it would have set keeps its value.
void readStereoSettings(const QString& path, StereoSettings* settings, QStringList* complaints);

// The text of a depth option: a finite decimal number within the range. False for any other.
bool parseDepth(const QString& text, const DepthRange& range, double* value);
// "min to max", for messages.
QString depthRangeText(const DepthRange& range);

#endif
