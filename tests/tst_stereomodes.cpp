// tst_stereomodes - the stereo modes that split one back buffer between the eyes by rows,
// columns, a checkerboard or halves: each eye's pixels against one-eye renderings at several
// sizes and places on the screen, in device pixels of the monitor the view is on, the eyes
// exchanged, the frusta, every accepted stereo depth showing the scene, the GL state a frame
// leaves behind, and frames that allocate nothing.
//
// ctest also runs patternOnMonitorPixels under QT_SCALE_FACTOR 1.5 and 2, and on a desktop of two
// monitors whose second one starts at an odd column (scripts/with-two-monitors.sh).
#include "glrecorder.h"
#include "stdcapture.h"
#include "stereoframes.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstddef>
#include <cstdlib>
#include <new>

// Last: Xlib's macros clash with the toolkit's names.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

long allocations = 0; // every operator new since the start

// GL state that a frame must leave as it found it: the stereo modes change it per eye.
struct Found {
    GLint viewport[4], box[4], stencilFunc[3], stencilOps[3], stencilWriteMask, stencilClear;
    GLboolean mask[4], scissor, stencil, stipple, depth;

    static Found read() {
        Found f;
        glGetIntegerv(GL_VIEWPORT, f.viewport);
        glGetIntegerv(GL_SCISSOR_BOX, f.box);
        glGetIntegerv(GL_STENCIL_FUNC, &f.stencilFunc[0]);
        glGetIntegerv(GL_STENCIL_REF, &f.stencilFunc[1]);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &f.stencilFunc[2]);
        glGetIntegerv(GL_STENCIL_FAIL, &f.stencilOps[0]);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &f.stencilOps[1]);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &f.stencilOps[2]);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &f.stencilWriteMask);
        glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &f.stencilClear);
        glGetBooleanv(GL_COLOR_WRITEMASK, f.mask);
        f.scissor = glIsEnabled(GL_SCISSOR_TEST);
        f.stencil = glIsEnabled(GL_STENCIL_TEST);
        f.stipple = glIsEnabled(GL_POLYGON_STIPPLE);
        f.depth = glIsEnabled(GL_DEPTH_TEST);
        return f;
    }
    QString text() const {
        QStringList t;
        for (GLint v : viewport)
            t << QString::number(v);
        for (GLint v : box)
            t << QString::number(v);
        for (GLint v : stencilFunc)
            t << QString::number(v);
        for (GLint v : stencilOps)
            t << QString::number(v);
        t << QString::number(stencilWriteMask) << QString::number(stencilClear);
        for (GLboolean v : mask)
            t << QString::number(v);
        t << QString("scissor %1 stencil %2 stipple %3 depth %4")
                 .arg(scissor)
                 .arg(stencil)
                 .arg(stipple)
                 .arg(depth);
        return t.join(' ');
    }
};

// The calls that set up each eye's view.
const std::vector<std::string> kEyeCalls = {"glFrustum", "gluLookAt"};

std::vector<std::string> recordEyes(DrawProbe& view) {
    view.setEstereo(true);
    glrec::start();
    view.updateGL();
    return glrec::texts(glrec::stop(), kEyeCalls);
}

const StereoMode kSplitModes[] = {StereoMode::RowInterleaved, StereoMode::ColumnInterleaved,
                                  StereoMode::Checkerboard, StereoMode::OverUnder,
                                  StereoMode::SideBySideFull};

} // namespace

// Counts allocations. Every form is replaced, so that whatever the GL driver allocates with one
// form and frees with another still meets malloc and free.
namespace {
void* counted(std::size_t size, std::size_t align = 0) {
    ++allocations;
    size = size ? size : 1;
    if (align > alignof(std::max_align_t))
        return std::aligned_alloc(align, (size + align - 1) / align * align);
    return std::malloc(size);
}
void* orThrow(void* p) {
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n) {
    return orThrow(counted(n));
}
void* operator new[](std::size_t n) {
    return orThrow(counted(n));
}
void* operator new(std::size_t n, std::align_val_t a) {
    return orThrow(counted(n, std::size_t(a)));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return orThrow(counted(n, std::size_t(a)));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted(n, std::size_t(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

Q_DECLARE_METATYPE(StereoMode)

class TestStereoModes : public QObject {
    Q_OBJECT

private slots:
    void eachEyeWhereTheModePutsIt_data();
    void eachEyeWhereTheModePutsIt();
    void parityFollowsTheScreen_data();
    void parityFollowsTheScreen();
    void patternFollowsViewportAndSize_data();
    void patternFollowsViewportAndSize();
    void patternOnMonitorPixels_data();
    void patternOnMonitorPixels();
    void frusta_data();
    void frusta();
    void everyAcceptedDepthShowsTheScene_data();
    void everyAcceptedDepthShowsTheScene();
    void stateIsLeftAsFound_data();
    void stateIsLeftAsFound();
    void withoutStencilTheLeftImageShows();
    void framesAllocateNothing();
};

void TestStereoModes::eachEyeWhereTheModePutsIt_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("swapped");
    const QSize sizes[] = {{400, 300}, {401, 301}, {333, 218}, {160, 97}};
    for (StereoMode mode : kSplitModes)
        for (QSize size : sizes)
            for (bool swapped : {false, true})
                QTest::newRow(qPrintable(QString("%1 %2x%3%4")
                                             .arg(kStereoModeNames[int(mode)])
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(swapped ? " swapped" : "")))
                    << mode << size << swapped;
}

void TestStereoModes::eachEyeWhereTheModePutsIt() {
    QFETCH(StereoMode, mode);
    QFETCH(QSize, size);
    QFETCH(bool, swapped);
    const QPoint origin(37, 50);
    DrawProbe quad, view(mode);
    // Neither may tick while the other comes up: both must show the same scene.
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp(size.width(), size.height()));
    QVERIFY(placeView(view, origin, size));
    const Images eyes = oneEyeImages(quad, mode);
    // The eyes see the scene from 3.5 apart: enough differs to tell them apart.
    QVERIFY(differing(eyes[0], eyes[1]) > size.width());
    QVERIFY(differing(eyes[2], eyes[3]) > size.width());

    view.setIntercambiaOjos(swapped);
    view.updateGL(); // a mono frame first, so that anything left uncleared would show
    view.setEstereo(true);
    const QImage frame = frameBeforeSwap(view);
    int shown[2];
    QCOMPARE(misplaced(frame, eyes, mode, origin, swapped, shown), 0);
    QVERIFY(shown[0] > 0 && shown[1] > 0);
    // The next frame is the same: nothing of one frame leaks into the next.
    QCOMPARE(differing(frameBeforeSwap(view), frame), 0);
}

void TestStereoModes::parityFollowsTheScreen_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<QPoint>("step");
    for (StereoMode mode :
         {StereoMode::RowInterleaved, StereoMode::ColumnInterleaved, StereoMode::Checkerboard})
        for (QPoint step : {QPoint(0, 1), QPoint(1, 0), QPoint(1, 1)})
            QTest::newRow(qPrintable(QString("%1 moved by %2,%3")
                                         .arg(kStereoModeNames[int(mode)])
                                         .arg(step.x())
                                         .arg(step.y())))
                << mode << step;
}

void TestStereoModes::parityFollowsTheScreen() {
    QFETCH(StereoMode, mode);
    QFETCH(QPoint, step);
    const QSize size(241, 181);
    const QPoint first(60, 40);
    DrawProbe quad, view(mode);
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp(size.width(), size.height()));
    QVERIFY(placeView(view, first, size));
    const Images eyes = oneEyeImages(quad, mode);
    view.setEstereo(true);
    const QImage before = frameBeforeSwap(view);
    int shown[2];
    QCOMPARE(misplaced(before, eyes, mode, first, false, shown), 0);

    // Moved by one row or column, the view shows each screen pixel's eye still.
    QVERIFY(placeView(view, first + step, size));
    const QImage after = frameBeforeSwap(view);
    QCOMPARE(misplaced(after, eyes, mode, first + step, false, shown), 0);
    // Which a frame drawn as before would not: the pattern did change with the move.
    const bool flips = mode == StereoMode::RowInterleaved      ? step.y() % 2
                       : mode == StereoMode::ColumnInterleaved ? step.x() % 2
                                                               : (step.x() + step.y()) % 2;
    QCOMPARE(differing(before, after) > 1000, flips);
}

void TestStereoModes::patternFollowsViewportAndSize_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::newRow("row-interleaved") << StereoMode::RowInterleaved;
    QTest::newRow("column-interleaved") << StereoMode::ColumnInterleaved;
    QTest::newRow("checkerboard") << StereoMode::Checkerboard;
}

void TestStereoModes::patternFollowsViewportAndSize() {
    // The pattern is kept from frame to frame; what it was written for must not outlive a
    // change of the viewport or of the size (which keeps the screen parity here).
    QFETCH(StereoMode, mode);
    const QPoint origin(30, 30);
    const QSize first(200, 150), second(263, 152);
    DrawProbe quad, view(mode);
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp(first.width(), first.height()));
    const Images eyes = oneEyeImages(quad, mode);
    QVERIFY(placeView(view, origin, first));
    view.setEstereo(true);
    glViewport(20, 10, 150, 120);
    view.updateGL();
    view.makeCurrent();
    glViewport(0, 0, first.width(), first.height());
    int shown[2];
    QCOMPARE(misplaced(frameBeforeSwap(view), eyes, mode, origin, false, shown), 0);

    QVERIFY(quad.bringUp(second.width(), second.height()));
    const Images resized = oneEyeImages(quad, mode);
    QVERIFY(placeView(view, origin, second));
    QCOMPARE(misplaced(frameBeforeSwap(view), resized, mode, origin, false, shown), 0);
}

void TestStereoModes::patternOnMonitorPixels_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<int>("monitor");   // in the toolkit's list of the desktop's monitors
    QTest::addColumn<QPoint>("offset"); // the view's top-left, device pixels from the monitor's
    const auto monitors = QGuiApplication::primaryScreen()->virtualSiblings();
    for (int m = 0; m < monitors.size(); ++m)
        for (StereoMode mode :
             {StereoMode::RowInterleaved, StereoMode::ColumnInterleaved, StereoMode::Checkerboard})
            for (QPoint offset : {QPoint(40, 30), QPoint(41, 30), QPoint(40, 31), QPoint(77, 123)})
                QTest::newRow(qPrintable(QString("%1 on monitor %2 at %3,%4 + %5,%6")
                                             .arg(kStereoModeNames[int(mode)])
                                             .arg(m)
                                             .arg(monitors[m]->geometry().x())
                                             .arg(monitors[m]->geometry().y())
                                             .arg(offset.x())
                                             .arg(offset.y())))
                    << mode << m << offset;
}

void TestStereoModes::patternOnMonitorPixels() {
    // A passive monitor's filter sits on its own device pixels: counted from its top row and
    // left column, whatever the scale factor and wherever the window manager puts the window.
    QFETCH(StereoMode, mode);
    QFETCH(int, monitor);
    QFETCH(QPoint, offset);
    QScreen* screen = QGuiApplication::primaryScreen()->virtualSiblings().value(monitor);
    QVERIFY(screen);
    // A size that every scale factor tried maps to whole device pixels.
    const QSize size(160, 120);
    DrawProbe quad, view(mode);
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp(size.width(), size.height()));
    QVERIFY(view.bringUp(size.width(), size.height()));
    const Images eyes = oneEyeImages(quad, mode);
    QVERIFY(differing(eyes[0], eyes[1]) > size.width());

    // Placed as a window manager would: by the server, at a device pixel the toolkit's scaled
    // units may not be able to name. A screen's origin is in device pixels.
    view.makeCurrent();
    Display* display = glXGetCurrentDisplay();
    QVERIFY(display);
    const QPoint place = screen->geometry().topLeft() + offset;
    XMoveWindow(display, ::Window(view.winId()), place.x(), place.y());
    XSync(display, False);
    QTRY_VERIFY(view.windowHandle()->screen() == screen);

    view.setEstereo(true);
    int wrong = -1, shown[2] = {};
    // Once the toolkit has heard of the move, every frame puts each eye on its pixels.
    const bool right = QTest::qWaitFor([&] {
        wrong = misplaced(frameBeforeSwap(view), eyes, mode, offset, false, shown);
        return wrong == 0;
    });
    QVERIFY2(right, qPrintable(QString("%1 pixels show the other eye's image").arg(wrong)));
    QVERIFY(shown[0] > 0 && shown[1] > 0);
    QCOMPARE(misplaced(frameBeforeSwap(view), eyes, mode, offset, false, shown), 0);
}

void TestStereoModes::frusta_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("swapped");
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m)
        for (bool swapped : {false, true})
            QTest::newRow(qPrintable(QString(kStereoModeNames[m]) + (swapped ? " swapped" : "")))
                << StereoMode(m) << swapped;
}

void TestStereoModes::frusta() {
    QFETCH(StereoMode, mode);
    QFETCH(bool, swapped);
    DrawProbe quad, view(mode);
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp());
    QVERIFY(view.bringUp());
    // Only side-by-side-full changes a term: the aspect, halved.
    if (mode == StereoMode::SideBySideFull)
        quad.camara.screenwidth /= 2;
    quad.makeCurrent();
    std::vector<std::string> expected = recordEyes(quad);
    QCOMPARE(int(expected.size()), 4);
    // Swapped, the first image drawn is the left eye's, and the second the right eye's.
    if (swapped)
        std::rotate(expected.begin(), expected.begin() + 2, expected.end());
    view.setIntercambiaOjos(swapped);
    view.makeCurrent();
    QCOMPARE(toQt(recordEyes(view)), toQt(expected));

    // Depth changes the shift and the eyes only, in every mode alike.
    quad.setProfundidad(5, 40);
    view.setProfundidad(5, 40);
    quad.makeCurrent();
    std::vector<std::string> deeper = recordEyes(quad);
    if (swapped)
        std::rotate(deeper.begin(), deeper.begin() + 2, deeper.end());
    QVERIFY(deeper != expected);
    view.makeCurrent();
    QCOMPARE(toQt(recordEyes(view)), toQt(deeper));
}

void TestStereoModes::everyAcceptedDepthShowsTheScene_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<double>("separation");
    QTest::addColumn<double>("parallax");
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m)
        for (double separation : {kEyeSeparation.min, kEyeSeparation.max})
            for (double parallax : {kZeroParallax.min, kZeroParallax.max})
                QTest::newRow(qPrintable(QString("%1, separation %2, zero parallax %3")
                                             .arg(kStereoModeNames[m])
                                             .arg(separation)
                                             .arg(parallax)))
                    << StereoMode(m) << separation << parallax;
}

void TestStereoModes::everyAcceptedDepthShowsTheScene() {
    // Each eye's pixels show some of the scene, not only the cleared black, with either eye
    // first: quad-buffer mode on this display shows only what goes to the left buffer.
    QFETCH(StereoMode, mode);
    QFETCH(double, separation);
    QFETCH(double, parallax);
    const QPoint origin(40, 30);
    const QSize size(240, 180);
    DrawProbe view(mode);
    QVERIFY(placeView(view, origin, size));
    view.setProfundidad(separation, parallax);
    view.setEstereo(true);
    for (bool swapped : {false, true}) {
        view.setIntercambiaOjos(swapped);
        const QImage frame = frameBeforeSwap(view);
        int lit[2] = {}, pixels[2] = {};
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb c = frame.pixel(x, y);
                if (mode == StereoMode::Anaglyph) {
                    lit[0] += qRed(c) > 0;
                    lit[1] += qGreen(c) > 0 || qBlue(c) > 0;
                    ++pixels[0];
                    ++pixels[1];
                    continue;
                }
                const int eye = mode == StereoMode::QuadBuffer
                                    ? 0
                                    : (leftEyeAt(mode, origin, size, x, y) ? 0 : 1);
                lit[eye] += qRed(c) > 0 || qGreen(c) > 0 || qBlue(c) > 0;
                ++pixels[eye];
            }
        for (int eye : {0, 1})
            QVERIFY2(pixels[eye] == 0 || lit[eye] > pixels[eye] / 100,
                     qPrintable(QString("%1 of %2 pixels lit in the %3 eye's place%4")
                                    .arg(lit[eye])
                                    .arg(pixels[eye])
                                    .arg(eye ? "right" : "left")
                                    .arg(swapped ? ", eyes swapped" : "")));
    }
}

void TestStereoModes::stateIsLeftAsFound_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("odd"); // scissor and stencil test on, unusual stencil settings
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m)
        for (bool odd : {false, true})
            QTest::newRow(qPrintable(QString(kStereoModeNames[m]) + (odd ? ", odd state" : "")))
                << StereoMode(m) << odd;
}

void TestStereoModes::stateIsLeftAsFound() {
    QFETCH(StereoMode, mode);
    QFETCH(bool, odd);
    DrawProbe view(mode);
    QVERIFY(view.bringUp(301, 200));
    glViewport(10, 20, 281, 170);
    glScissor(5, 6, 7, 8);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    if (odd) {
        glEnable(GL_SCISSOR_TEST);
        glEnable(GL_STENCIL_TEST);
        glEnable(GL_POLYGON_STIPPLE);
        glStencilFunc(GL_LESS, 3, 0x0f);
        glStencilOp(GL_INCR, GL_DECR, GL_INVERT);
        glStencilMask(0x3c);
        glClearStencil(5);
    }
    const Found found = Found::read();
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
    view.setEstereo(true);
    for (int i = 0; i < 2; ++i) {
        view.updateGL();
        view.makeCurrent();
        QCOMPARE(Found::read().text(), found.text());
    }
    // Only quad-buffer mode names a buffer, the right one, that this display may lack.
    if (mode != StereoMode::QuadBuffer)
        QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
    // Even in the interleaved modes, where the first eye writes the pattern.
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    QCOMPARE(depth, 1);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    QCOMPARE(depth, 1);
}

void TestStereoModes::withoutStencilTheLeftImageShows() {
    QGLFormat format;
    format.setStencil(false);
    DrawProbe quad, view(format, StereoMode::RowInterleaved);
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp());
    QVERIFY(view.bringUp());
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    if (bits > 0)
        QSKIP("this display gives a stencil buffer even when none is asked for");
    const Images eyes = oneEyeImages(quad, StereoMode::QuadBuffer);
    StdCapture capture;
    view.setEstereo(true);
    const QImage frame = frameBeforeSwap(view);
    view.updateGL();
    capture.stop();
    QCOMPARE(differing(frame, eyes[0]), 0);
    QCOMPARE(capture.err(), QByteArray("quadscene: this display gave no stencil buffer, so "
                                       "row-interleaved stereo shows only the left image\n"));
}

void TestStereoModes::framesAllocateNothing() {
    // Qt may allocate around a repaint; a stereo frame may not add to it, moved window or not.
    DrawProbe view(StereoMode::Checkerboard);
    QVERIFY(placeView(view, QPoint(20, 20), QSize(200, 150)));
    for (int i = 0; i < 3; ++i)
        view.updateGL();
    long before = allocations;
    for (int i = 0; i < 20; ++i)
        view.updateGL();
    const long mono = allocations - before;
    view.setEstereo(true);
    view.updateGL();
    before = allocations;
    for (int i = 0; i < 20; ++i)
        view.updateGL();
    QCOMPARE(allocations - before, mono);
    QVERIFY(placeView(view, QPoint(21, 20), QSize(200, 150)));
    view.updateGL();
    before = allocations;
    for (int i = 0; i < 20; ++i)
        view.updateGL();
    QCOMPARE(allocations - before, mono);
}

QTEST_MAIN(TestStereoModes)
#include "tst_stereomodes.moc"
