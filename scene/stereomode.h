// stereomode.h - StereoMode: where the two images of a stereo frame go, chosen once at start,
// and the range of the stereo depth the options accept.
#ifndef QUADSCENE_STEREOMODE_H
#define QUADSCENE_STEREOMODE_H

#include <QString>

#include <iterator>

enum class StereoMode {
    QuadBuffer,        // right and left back buffers of a stereo visual
    Anaglyph,          // one back buffer: left eye in red, right eye in green and blue
    SideBySide,        // one back buffer: left eye in the left half, right eye in the right half
    RowInterleaved,    // left eye on the screen's even rows, right eye on the odd ones
    ColumnInterleaved, // left eye on the screen's even columns, right eye on the odd ones
    Checkerboard,      // left eye where screen row + column is even
    OverUnder,         // left eye in the top half, right eye in the bottom half
    SideBySideFull,    // as side-by-side, each half at its own aspect rather than squeezed
};

// The option's names, in the order of the enum.
inline constexpr const char* kStereoModeNames[] = {
    "quad-buffer",        "anaglyph",     "side-by-side", "row-interleaved",
    "column-interleaved", "checkerboard", "over-under",   "side-by-side-full",
};

// The mode an option's text names; false, and *mode untouched, for any other text.
inline bool parseStereoMode(const QString& text, StereoMode* mode) {
    for (int i = 0; i < int(std::size(kStereoModeNames)); ++i)
        if (text == QLatin1String(kStereoModeNames[i])) {
            *mode = StereoMode(i);
            return true;
        }
    return false;
}

// The modes that keep each eye to its pixels with the stencil.
inline bool isInterleaved(StereoMode mode) {
    return mode == StereoMode::RowInterleaved || mode == StereoMode::ColumnInterleaved ||
           mode == StereoMode::Checkerboard;
}

// Stereo depth in scene units: the distance between the eyes, and from the eyes to the plane
// where the two images meet (zero parallax). Each eye's frustum is shifted sideways by
// separation / 2 / zero parallax at the near plane (1 unit away); once that shift nears the
// frustum's half-width there, 0.5 * aspect * tan(aperture / 2) = 0.31 for side-by-side-full's
// halved 4:3 aspect (0.62 otherwise), each eye looks past the line of sight and the scene ahead
// leaves both views. The ranges keep the largest shift, 10 / 2 / 35 = 0.14, under half of the
// narrowest half-width, so that every accepted pair shows the scene in every mode.
struct DepthRange {
    double initial, min, max; // the value without an option, and the accepted range
};
inline constexpr DepthRange kEyeSeparation = {3.5, 0, 10};
inline constexpr DepthRange kZeroParallax = {70, 35, 100};

#endif
