// stereomode.h - StereoMode: where the two images of a stereo frame go, chosen once at start.
#ifndef QUADSCENE_STEREOMODE_H
#define QUADSCENE_STEREOMODE_H

#include <QString>

#include <iterator>

enum class StereoMode {
    QuadBuffer, // right and left back buffers of a stereo visual
    Anaglyph,   // one back buffer: left eye in red, right eye in green and blue
    SideBySide, // one back buffer: left eye in the left half, right eye in the right half
};

// The option's names, in the order of the enum.
inline constexpr const char* kStereoModeNames[] = {"quad-buffer", "anaglyph", "side-by-side"};

// The mode an option's text names; false, and *mode untouched, for any other text.
inline bool parseStereoMode(const QString& text, StereoMode* mode) {
    for (int i = 0; i < int(std::size(kStereoModeNames)); ++i)
        if (text == QLatin1String(kStereoModeNames[i])) {
            *mode = StereoMode(i);
            return true;
        }
    return false;
}

#endif
