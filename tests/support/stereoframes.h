// stereoframes.h - what a stereo frame shows, read back before the swap, and where each eye's
// image belongs in it: one-eye renderings of a quad-buffered view to compare it with.
#ifndef QUADSCENE_STEREOFRAMES_H
#define QUADSCENE_STEREOFRAMES_H

#include "drawprobe.h"
#include "glrecorder.h"

#include <QImage>

#include <vector>

using Images = std::vector<QImage>;

// The back buffer of the current context, GL's rows (row 0 at the bottom).
inline QImage readBack(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image;
}

// A view's size in device pixels; the tests choose sizes that a scale factor maps to whole ones.
inline QSize devicePixels(const QWidget& view) {
    const qreal scale = view.devicePixelRatioF();
    return QSize(qRound(view.width() * scale), qRound(view.height() * scale));
}

// The frame that a view shows at its next swap.
inline QImage frameBeforeSwap(DrawProbe& view) {
    QImage image;
    glrec::setBeforeSwap([&] { image = readBack(devicePixels(view)); });
    view.updateGL();
    glrec::setBeforeSwap({});
    return image;
}

// Whether the left eye's image belongs at GL pixel (x, y) of a view of `size` whose top-left
// pixel is at `origin` on the screen. Screen rows count from the top, GL's from the bottom.
inline bool leftEyeAt(StereoMode mode, QPoint origin, QSize size, int x, int y) {
    const int row = origin.y() + size.height() - 1 - y, column = origin.x() + x;
    switch (mode) {
    case StereoMode::RowInterleaved:
        return row % 2 == 0;
    case StereoMode::ColumnInterleaved:
        return column % 2 == 0;
    case StereoMode::Checkerboard:
        return (row + column) % 2 == 0;
    case StereoMode::OverUnder:
        return y >= size.height() - size.height() / 2;
    default:
        return x < size.width() / 2;
    }
}

// GL's viewport for the part of a view of `size` that an eye fills.
inline QRect eyeRegion(StereoMode mode, QSize size, bool left) {
    const int w = size.width(), h = size.height();
    if (mode == StereoMode::OverUnder)
        return left ? QRect(0, h - h / 2, w, h / 2) : QRect(0, 0, w, h - h / 2);
    if (mode == StereoMode::SideBySide || mode == StereoMode::SideBySideFull)
        return left ? QRect(0, 0, w / 2, h) : QRect(w / 2, 0, w - w / 2, h);
    return QRect(QPoint(0, 0), size);
}

// One-eye images, as a quad-buffered view of the same size draws each eye into the region that
// the mode gives an eye: [2 * region + eye], region and eye 0 for the left one. On a display
// without stereo buffers both eyes go to the one back buffer: it holds the right eye's image
// when the left eye's clear comes, the left eye's at the swap.
inline Images oneEyeImages(DrawProbe& quad, StereoMode mode) {
    Images eyes(4);
    // Side-by-side-full shows each half at the scale of the whole view: half the aspect.
    const int fullWidth = quad.camara.screenwidth;
    if (mode == StereoMode::SideBySideFull)
        quad.camara.screenwidth = fullWidth / 2;
    const QSize size = devicePixels(quad);
    for (int region : {0, 1}) {
        const QRect r = eyeRegion(mode, size, region == 0);
        quad.makeCurrent();
        glViewport(r.x(), r.y(), r.width(), r.height());
        glrec::setBeforeClear([&](int clear) {
            if (clear == 1)
                eyes[2 * region + 1] = readBack(size);
        });
        glrec::setBeforeSwap([&] { eyes[2 * region] = readBack(size); });
        quad.setEstereo(true);
        quad.updateGL();
        glrec::setBeforeClear({});
        glrec::setBeforeSwap({});
    }
    quad.makeCurrent();
    glViewport(0, 0, size.width(), size.height());
    quad.camara.screenwidth = fullWidth;
    return eyes;
}

// Pixels of `frame` that differ from the eye image the mode puts there; `swapped` exchanges the
// eyes. *shown counts the pixels each eye is given.
inline int misplaced(const QImage& frame, const Images& eyes, StereoMode mode, QPoint origin,
                     bool swapped, int shown[2]) {
    int n = 0;
    shown[0] = shown[1] = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const int region = leftEyeAt(mode, origin, frame.size(), x, y) ? 0 : 1;
            const int eye = swapped ? 1 - region : region;
            ++shown[eye];
            n += frame.pixel(x, y) != eyes[2 * region + eye].pixel(x, y);
        }
    return n;
}

inline int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Places a stopped view at `origin` on the screen, at `size`, and waits until it is there.
inline bool placeView(DrawProbe& view, QPoint origin, QSize size) {
    view.stop();
    view.move(origin);
    if (!view.bringUp(size.width(), size.height()))
        return false;
    view.move(origin);
    const bool there = QTest::qWaitFor([&] { return view.mapToGlobal(QPoint()) == origin; });
    view.makeCurrent();
    return there;
}

#endif
