// tst_rendering - the per-context GL set-up, the projection of each image in mono and stereo, the
// draw buffers, one buffer swap per frame, and where each stereo mode puts the two images.
#include "drawprobe.h"
#include "glrecorder.h"

#include <QImage>
#include <QMatrix4x4>
#include <QSignalSpy>

#include <cmath>
#include <cstdlib>

using glrec::call;
using glrec::e;
using glrec::mask;

namespace {

// One image of a frame: its frustum bounds (left, right, bottom, top) and its gluLookAt.
struct Image {
    float bounds[4];
    double lookAt[9];
    GLenum buffer;
};

// The calls that make up a frame, with the scene reduced to the sphere each dibujo draws.
const std::vector<std::string> kFrameCalls = {"glMatrixMode", "glLoadIdentity", "glFrustum",
                                              "glDrawBuffer", "glClear",        "gluLookAt",
                                              "glCallList",   "glXSwapBuffers"};

std::vector<std::string> expectedFrame(const QVector<Image>& images, GLuint slist) {
    std::vector<std::string> out;
    for (const Image& im : images) {
        out.push_back(call("glMatrixMode", {e(GL_PROJECTION)}));
        out.push_back(call("glLoadIdentity"));
        out.push_back(call("glFrustum",
                           {im.bounds[0], im.bounds[1], im.bounds[2], im.bounds[3], 1.0, 100.0}));
        out.push_back(call("glMatrixMode", {e(GL_MODELVIEW)}));
        out.push_back(call("glDrawBuffer", {e(im.buffer)}));
        out.push_back(call("glClear", {mask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)}));
        out.push_back(call("glLoadIdentity"));
        const double* l = im.lookAt;
        out.push_back(call("gluLookAt", {l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8]}));
        out.push_back(call("glCallList", {double(slist)}));
    }
    out.push_back(call("glXSwapBuffers"));
    return out;
}

// Frustum bounds of the default camera.
const float kTop = 0.46630767f;
const float kMono = 0.62174356f;
const float kNear = 0.59674358f; // the shifted frustum's bound on the side of the shift
const float kFar = 0.64674354f;

// GL state that the stereo modes change per eye, as a frame finds it and must leave it.
struct Found {
    GLint viewport[4];
    GLboolean mask[4];
    bool scissor;
    GLint box[4];

    static Found read() {
        Found f;
        glGetIntegerv(GL_VIEWPORT, f.viewport);
        glGetBooleanv(GL_COLOR_WRITEMASK, f.mask);
        f.scissor = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, f.box);
        return f;
    }
    void apply() const {
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        glScissor(box[0], box[1], box[2], box[3]);
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    QString text() const {
        return QString("viewport %1 %2 %3 %4, mask %5%6%7%8, scissor %9 %10 %11 %12 %13")
            .arg(viewport[0])
            .arg(viewport[1])
            .arg(viewport[2])
            .arg(viewport[3])
            .arg(mask[0])
            .arg(mask[1])
            .arg(mask[2])
            .arg(mask[3])
            .arg(scissor ? "on" : "off")
            .arg(box[0])
            .arg(box[1])
            .arg(box[2])
            .arg(box[3]);
    }
};

// The calls that say where an image goes.
const std::vector<std::string> kTargetCalls = {"glDrawBuffer", "glColorMask",   "glViewport",
                                               "glScissor",    "glEnable",      "glDisable",
                                               "glClear",      "glXSwapBuffers"};

// One stereo frame of a view, drawn from the given GL state.
std::vector<glrec::Call> recordStereoFrame(DrawProbe& view, const Found& found) {
    view.makeCurrent();
    found.apply();
    view.setEstereo(true);
    glrec::start();
    view.updateGL();
    return glrec::stop();
}

// The back buffer of the current context, GL's rows (row 0 at the bottom).
QImage readBack() {
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    QImage image(vp[0] + vp[2], vp[1] + vp[3], QImage::Format_RGBA8888);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image;
}

// The two eyes' images of one stereo frame of a quad-buffer view on a display without stereo
// buffers: both go to the one back buffer, so it holds the right eye's image when the left
// eye's clear comes, and the left eye's at the swap.
struct Eyes {
    QImage right, left;
};

Eyes oneEyeImages(DrawProbe& view) {
    Eyes eyes;
    glrec::setBeforeClear([&eyes](int clear) {
        if (clear == 1)
            eyes.right = readBack();
    });
    glrec::setBeforeSwap([&eyes] { eyes.left = readBack(); });
    view.setEstereo(true);
    view.updateGL();
    glrec::setBeforeClear({});
    glrec::setBeforeSwap({});
    return eyes;
}

// The frame that a view shows at its next swap.
QImage frameBeforeSwap(DrawProbe& view) {
    QImage image;
    glrec::setBeforeSwap([&image] { image = readBack(); });
    view.updateGL();
    glrec::setBeforeSwap({});
    return image;
}

// Pixels of `a` where a channel picked by `channels` (a mask of 0xAARRGGBB) differs from `b`'s,
// moved by `offset`, by more than `tolerance`.
int differing(const QImage& a, const QImage& b, QRgb channels, QPoint offset = QPoint(),
              int tolerance = 0) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = a.pixel(x, y), pb = b.pixel(x + offset.x(), y + offset.y());
            bool differs = false;
            for (int shift = 0; shift < 32; shift += 8)
                if ((channels >> shift) & 0xff)
                    differs = differs || std::abs(int((pa >> shift) & 0xff) -
                                                  int((pb >> shift) & 0xff)) > tolerance;
            n += differs;
        }
    return n;
}

} // namespace

Q_DECLARE_METATYPE(QVector<Image>)
Q_DECLARE_METATYPE(StereoMode)

class TestRendering : public QObject {
    Q_OBJECT

private slots:
    void initialisation();
    void newContextGetsNewSphere();
    void resizeSetsOnlyTheViewport();
    void projection_data();
    void projection();
    void projectionTermsOfTheDefaultCamera();
    void eachEyeStartsFromItsOwnView();
    void oneSwapPerFrame_data();
    void oneSwapPerFrame();
    void stereoModeTargets_data();
    void stereoModeTargets();
    void monoIsTheSameInEveryMode_data();
    void monoIsTheSameInEveryMode();
    void anaglyphChannelsHoldTheEyes();
    void sideBySideHalvesHoldTheEyes();
};

void TestRendering::initialisation() {
    DrawProbe view;
    view.stop();
    view.resize(200, 150);
    glrec::start();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto calls = glrec::stop();

    // Everything up to the first viewport is initializeGL.
    std::vector<std::string> init;
    for (const glrec::Call& c : calls) {
        if (c.name == "glViewport")
            break;
        init.push_back(c.text());
    }
    const std::vector<std::string> expected = {
        call("glClearColor", {0, 0, 0, 0}),
        call("glLightfv", {e(GL_LIGHT0), e(GL_POSITION), 25, 25, 25, 0}),
        call("glLightfv", {e(GL_LIGHT0), e(GL_DIFFUSE), 1, 1, 1, 1}),
        call("glLightfv", {e(GL_LIGHT0), e(GL_SPECULAR), 1, 1, 1, 1}),
        call("glLightModelfv", {e(GL_LIGHT_MODEL_AMBIENT), 0.9f, 0.9f, 0.9f, 1}),
        call("glGenLists", {1}),
        call("gluNewQuadric"),
        call("gluQuadricDrawStyle", {e(GLU_SILHOUETTE)}),
        call("gluQuadricNormals", {e(GLU_SMOOTH)}),
        call("glNewList", {double(view.slist), e(GL_COMPILE)}),
        call("gluSphere", {4, 20, 16}),
        call("glEndList"),
        call("glShadeModel", {e(GL_SMOOTH)}),
        call("glEnable", {e(GL_POLYGON_SMOOTH)}),
        call("glEnable", {e(GL_LIGHTING)}),
        call("glEnable", {e(GL_LIGHT0)}),
        call("glEnable", {e(GL_DEPTH_TEST)}),
        call("glDisable", {e(GL_LINE_SMOOTH)}),
        call("glDisable", {e(GL_POINT_SMOOTH)}),
        call("glDisable", {e(GL_DITHER)}),
        call("glDisable", {e(GL_CULL_FACE)}),
    };
    QCOMPARE(toQt(init), toQt(expected));
    QVERIFY(init.size() < calls.size());
    QCOMPARE(QString::fromStdString(calls[init.size()].text()),
             QString::fromStdString(call("glViewport", {0, 0, 200, 150})));

    // The light was placed under the identity: its eye-space direction is the one given.
    view.makeCurrent();
    GLfloat position[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    QCOMPARE(QVector4D(position[0], position[1], position[2], position[3]),
             QVector4D(25, 25, 25, 0));
    QVERIFY(glIsList(view.slist));
    QVERIFY(!glIsEnabled(GL_NORMALIZE));
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
}

void TestRendering::newContextGetsNewSphere() {
    DrawProbe view;
    QVERIFY(view.bringUp(200, 150));
    const GLUquadricObj* first = view.sphere;
    QVERIFY(first);

    // A new context runs the set-up again; the quadric of the old one must not be left behind.
    glrec::start();
    view.setFormat(view.format());
    view.show(); // a new context comes with a new window, hidden until shown

    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.updateGL();
    const auto calls = glrec::stop();
    const auto quadrics = glrec::texts(calls, {"gluNewQuadric", "gluDeleteQuadric", "glNewList"});
    QCOMPARE(toQt(quadrics), toQt({call("gluDeleteQuadric"), call("gluNewQuadric"),
                                   call("glNewList", {double(view.slist), e(GL_COMPILE)})}));
    QVERIFY(view.sphere);
    view.makeCurrent();
    QVERIFY(glIsList(view.slist));
    // The new context draws the sphere from its own list.
    QVERIFY(!glrec::texts(calls, {"glCallList"}).empty());
}

void TestRendering::resizeSetsOnlyTheViewport() {
    DrawProbe view;
    QVERIFY(view.bringUp(200, 150));
    QSignalSpy spy(&view, &Cuadricoptero::changeSize);
    glrec::start();
    view.resizeGL(321, 123);
    const auto calls = glrec::stop();
    QCOMPARE(toQt(glrec::texts(calls)), toQt({call("glViewport", {0, 0, 321, 123})}));
    QCOMPARE(spy.count(), 1);
}

void TestRendering::projection_data() {
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<QVector<float>>("camera"); // setCamara's nine values; empty: the default
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("aperture");
    QTest::addColumn<double>("focal");
    QTest::addColumn<QVector<Image>>("images");

    const QVector<float> fixed;
    const QSize wide(400, 300);
    const Image mono = {{-kMono, kMono, -kTop, kTop}, {0, 20, 50, 0, 0, 0, 0, 1, 0}, GL_BACK};
    QTest::newRow("mono, default camera")
        << false << fixed << wide << 50.0 << 70.0 << QVector<Image>{mono};
    // The aspect ratio is the camera's, whatever the widget's shape.
    QTest::newRow("mono, square widget")
        << false << fixed << QSize(300, 300) << 50.0 << 70.0 << QVector<Image>{mono};
    QTest::newRow("mono, centre on the eye")
        << false << QVector<float>{5, 6, 7, 5, 6, 7, 0, 1, 0} << wide << 50.0 << 70.0
        << QVector<Image>{{{-kMono, kMono, -kTop, kTop}, {5, 6, 7, 5, 6, 7, 0, 1, 0}, GL_BACK}};
    // An aperture whose bounds change if pi is taken to full precision, or if the half
    // aperture is not rounded to float before its tangent.
    QTest::newRow("mono, aperture 143.5")
        << false << fixed << wide << 143.5 << 70.0
        << QVector<Image>{{{-4.0434618f, 4.0434618f, -3.03259611f, 3.03259611f},
                           {0, 20, 50, 0, 0, 0, 0, 1, 0},
                           GL_BACK}};

    // Right eye first, into the right buffer; the frusta shift toward each other.
    const Image right = {
        {-kFar, kNear, -kTop, kTop}, {1.75, 20, 50, 1.75, 0, 0, 0, 1, 0}, GL_BACK_RIGHT};
    const Image left = {
        {-kNear, kFar, -kTop, kTop}, {-1.75, 20, 50, -1.75, 0, 0, 0, 1, 0}, GL_BACK_LEFT};
    QTest::newRow("stereo, default camera")
        << true << fixed << wide << 50.0 << 70.0 << QVector<Image>{right, left};
    // A focal length whose shift changes if 1/focal length is not rounded to float first.
    QTest::newRow("stereo, focal length 55")
        << true << fixed << wide << 50.0 << 55.0
        << QVector<Image>{{{-0.653561711f, 0.589925408f, -kTop, kTop},
                           {1.75, 20, 50, 1.75, 0, 0, 0, 1, 0},
                           GL_BACK_RIGHT},
                          {{-0.589925408f, 0.653561711f, -kTop, kTop},
                           {-1.75, 20, 50, -1.75, 0, 0, 0, 1, 0},
                           GL_BACK_LEFT}};
    // No sideways direction: both eyes at the camera's eye, the frusta still shifted.
    QTest::newRow("stereo, centre on the eye")
        << true << QVector<float>{5, 6, 7, 5, 6, 7, 0, 1, 0} << wide << 50.0 << 70.0
        << QVector<Image>{{{-kFar, kNear, -kTop, kTop}, {5, 6, 7, 5, 6, 7, 0, 1, 0}, GL_BACK_RIGHT},
                          {{-kNear, kFar, -kTop, kTop}, {5, 6, 7, 5, 6, 7, 0, 1, 0}, GL_BACK_LEFT}};
    QTest::newRow("stereo, up along the view")
        << true << QVector<float>{0, 20, 0, 0, 0, 0, 0, 1, 0} << wide << 50.0 << 70.0
        << QVector<Image>{
               {{-kFar, kNear, -kTop, kTop}, {0, 20, 0, 0, 0, 0, 0, 1, 0}, GL_BACK_RIGHT},
               {{-kNear, kFar, -kTop, kTop}, {0, 20, 0, 0, 0, 0, 0, 1, 0}, GL_BACK_LEFT}};
}

void TestRendering::projection() {
    QFETCH(bool, stereo);
    QFETCH(QVector<float>, camera);
    QFETCH(QSize, size);
    QFETCH(double, aperture);
    QFETCH(double, focal);
    QFETCH(QVector<Image>, images);

    DrawProbe view;
    QVERIFY(view.bringUp(size.width(), size.height()));
    if (!camera.isEmpty()) {
        const float* c = camera.constData();
        view.setCamara(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
    }
    view.camara.aperture = aperture;
    view.camara.focallength = focal;
    view.setEstereo(stereo);
    glrec::start();
    view.updateGL();
    const auto calls = glrec::stop();

    QCOMPARE(toQt(glrec::texts(calls, kFrameCalls)), toQt(expectedFrame(images, view.slist)));

    // The bounds are floats handed over widened, not doubles.
    for (const glrec::Call& c : calls)
        if (c.name == "glFrustum")
            for (int i = 0; i < 4; ++i)
                QCOMPARE(double(float(c.arg(i))), c.arg(i));

    if (stereo) {
        const XYZ& r = view.r;
        const double expected = images[0].lookAt[0] - images[1].lookAt[0];
        QCOMPARE(r.x * 2, expected);
        QCOMPARE(r.y, 0.0);
        QCOMPARE(r.z, 0.0);
    }
}

void TestRendering::projectionTermsOfTheDefaultCamera() {
    DrawProbe view;
    QVERIFY(view.bringUp());
    view.updateGL();
    QCOMPARE(view.radio, 1.3333334f);
    QVERIFY(std::fabs(view.radianes - 0.4363323f) < 1e-7f);
    QVERIFY(view.wd2 == kTop);
    QVERIFY(view.ndfl == float(1.0 / 70));
    QVERIFY(view.near == 1 && view.far == 100);
    QVERIFY(view.izquierda == -kMono && view.derecha == kMono);
    QVERIFY(view.abajo == -kTop && view.arriba == kTop);

    view.setEstereo(true);
    view.updateGL();
    QCOMPARE(view.r.x, 1.75);
    // The left eye is drawn last, so its bounds are the ones kept.
    QVERIFY(view.izquierda == -kNear && view.derecha == kFar);
}

void TestRendering::eachEyeStartsFromItsOwnView() {
    DrawProbe view;
    QVERIFY(view.bringUp());
    view.ang_x = 20; // a turned quadcopter must not leak into the next eye's view
    view.setEstereo(true);
    glrec::start();
    view.updateGL();
    const auto calls = glrec::stop();

    std::vector<const glrec::Call*> spheres;
    for (const glrec::Call& c : calls)
        if (c.name == "glCallList")
            spheres.push_back(&c);
    QCOMPARE(int(spheres.size()), 2);
    const float eyeX[2] = {1.75f, -1.75f};
    for (int i = 0; i < 2; ++i) {
        QMatrix4x4 expected;
        expected.lookAt({eyeX[i], 20, 50}, {eyeX[i], 0, 0}, {0, 1, 0});
        expected.translate(0, 10, 0);
        expected.rotate(20, 1, 0, 0);
        // Both column-major.
        for (int k = 0; k < 16; ++k)
            QVERIFY2(std::fabs(spheres[i]->matrix[k] - expected.constData()[k]) < 1e-4f,
                     qPrintable(QString("eye %1, element %2").arg(i).arg(k)));
    }
}

void TestRendering::oneSwapPerFrame_data() {
    QTest::addColumn<bool>("stereo");
    QTest::newRow("mono") << false;
    QTest::newRow("stereo") << true;
}

void TestRendering::oneSwapPerFrame() {
    QFETCH(bool, stereo);
    DrawProbe view;
    QVERIFY(view.bringUp(200, 150));
    view.setEstereo(stereo);

    int swaps = glrec::swaps();
    for (int i = 0; i < 5; ++i)
        view.updateGL();
    QCOMPARE(glrec::swaps() - swaps, 5);

    // The same while the ticks and the window system drive the repaints.
    swaps = glrec::swaps();
    const int paints = view.paints;
    view.initscreen();
    QTest::qWait(200);
    view.stop();
    QVERIFY(view.paints - paints >= 3);
    QCOMPARE(glrec::swaps() - swaps, view.paints - paints);
}

void TestRendering::stereoModeTargets_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("scissorOn"); // the scissor test as the frame finds it
    QTest::addColumn<QStringList>("targets");

    const std::string clear = call("glClear", {mask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)});
    const std::string back = call("glDrawBuffer", {e(GL_BACK)});
    const std::string swap = call("glXSwapBuffers");
    // The shared back buffer is cleared with the stencil, which nothing uses, so that the
    // depth-stencil buffer is cleared whole.
    const std::string clearAll =
        call("glClear", {mask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)});
    QTest::newRow("quad-buffer") << StereoMode::QuadBuffer << false
                                 << toQt({call("glDrawBuffer", {e(GL_BACK_RIGHT)}), clear,
                                          call("glDrawBuffer", {e(GL_BACK_LEFT)}), clear, swap});
    // The first eye clears every channel; the second clears the depth buffer only, so the
    // first eye's green and blue stay. The mask found, with alpha off, comes back before the
    // swap.
    QTest::newRow("anaglyph")
        << StereoMode::Anaglyph << false
        << toQt({back, call("glColorMask", {1, 1, 1, 1}), clearAll,
                 call("glColorMask", {0, 1, 1, 1}), back, call("glColorMask", {1, 0, 0, 0}),
                 call("glClear", {mask(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)}),
                 call("glColorMask", {1, 1, 1, 0}), swap});
    // The first eye clears the whole buffer; then the found viewport (10, 20, 301 x 200) is
    // split, 150 on the left and 151 on the right, and the scissor keeps each eye to its half.
    const std::string scissorOn = call("glEnable", {e(GL_SCISSOR_TEST)});
    const std::string scissorOff = call("glDisable", {e(GL_SCISSOR_TEST)});
    const std::vector<std::string> halves = {back,
                                             scissorOff,
                                             clearAll,
                                             call("glViewport", {160, 20, 151, 200}),
                                             call("glScissor", {160, 20, 151, 200}),
                                             scissorOn,
                                             back,
                                             call("glViewport", {10, 20, 150, 200}),
                                             call("glScissor", {10, 20, 150, 200}),
                                             scissorOn,
                                             call("glViewport", {10, 20, 301, 200}),
                                             call("glScissor", {5, 6, 7, 8})};
    std::vector<std::string> off = halves, on = halves;
    off.push_back(scissorOff);
    off.push_back(swap);
    on.push_back(swap);
    QTest::newRow("side-by-side") << StereoMode::SideBySide << false << toQt(off);
    QTest::newRow("side-by-side, scissor found on") << StereoMode::SideBySide << true << toQt(on);
}

void TestRendering::stereoModeTargets() {
    QFETCH(StereoMode, mode);
    QFETCH(bool, scissorOn);
    QFETCH(QStringList, targets);

    DrawProbe quad, view(mode);
    // Neither may tick while the other comes up: both must show the same scene.
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp());
    QVERIFY(view.bringUp());
    Found found = Found::read();
    found.viewport[0] = 10;
    found.viewport[1] = 20;
    found.viewport[2] = 301;
    found.viewport[3] = 200;
    found.mask[3] = GL_FALSE;
    found.scissor = scissorOn;
    found.box[0] = 5;
    found.box[1] = 6;
    found.box[2] = 7;
    found.box[3] = 8;

    const auto reference = recordStereoFrame(quad, found);
    const int swaps = glrec::swaps();
    const auto calls = recordStereoFrame(view, found);
    QCOMPARE(glrec::swaps() - swaps, 1);

    QCOMPARE(toQt(glrec::texts(calls, kTargetCalls)), targets);
    view.makeCurrent();
    QCOMPARE(Found::read().text(), found.text());

    // The same two eyes and frusta as quad-buffered stereo, bit for bit, in the same order.
    const std::vector<std::string> eyes = {"glMatrixMode", "glLoadIdentity", "glFrustum",
                                           "gluLookAt"};
    QCOMPARE(toQt(glrec::texts(calls, eyes)), toQt(glrec::texts(reference, eyes)));
    QCOMPARE(toQt(glrec::texts(calls, eyes)).count(), 12);
    // And the same scene under them.
    std::vector<std::array<float, 16>> placed, expected;
    for (const glrec::Call& c : calls)
        if (c.hasMatrix)
            placed.push_back(c.matrix);
    for (const glrec::Call& c : reference)
        if (c.hasMatrix)
            expected.push_back(c.matrix);
    QVERIFY(!placed.empty());
    QVERIFY(placed == expected);
}

void TestRendering::monoIsTheSameInEveryMode_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::newRow("anaglyph") << StereoMode::Anaglyph;
    QTest::newRow("side-by-side") << StereoMode::SideBySide;
    QTest::newRow("row-interleaved") << StereoMode::RowInterleaved;
    QTest::newRow("column-interleaved") << StereoMode::ColumnInterleaved;
    QTest::newRow("checkerboard") << StereoMode::Checkerboard;
    QTest::newRow("over-under") << StereoMode::OverUnder;
    QTest::newRow("side-by-side-full") << StereoMode::SideBySideFull;
}

void TestRendering::monoIsTheSameInEveryMode() {
    QFETCH(StereoMode, mode);
    DrawProbe quad, view(mode);
    // Neither may tick while the other comes up: both must show the same scene.
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp());
    QVERIFY(view.bringUp());
    std::vector<std::string> frames[2];
    QImage images[2];
    DrawProbe* views[2] = {&quad, &view};
    for (int i = 0; i < 2; ++i) {
        // Stereo first, so that whatever it leaves behind would show.
        views[i]->setEstereo(true);
        views[i]->updateGL();
        views[i]->setEstereo(false);
        glrec::start();
        images[i] = frameBeforeSwap(*views[i]);
        frames[i] = glrec::texts(glrec::stop());
    }
    QCOMPARE(toQt(frames[1]), toQt(frames[0]));
    QVERIFY(frames[0].size() > 100);
    QVERIFY(!images[0].isNull());
    QCOMPARE(images[1], images[0]);
}

void TestRendering::anaglyphChannelsHoldTheEyes() {
    DrawProbe quad, view(StereoMode::Anaglyph);
    // Neither may tick while the other comes up: both must show the same scene.
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp());
    QVERIFY(view.bringUp());
    const Eyes eyes = oneEyeImages(quad);
    QVERIFY(!eyes.left.isNull() && !eyes.right.isNull());
    // The eyes see the scene from 3.5 apart: enough differs to tell them apart.
    const QRgb red = qRgba(255, 0, 0, 0), cyan = qRgba(0, 255, 255, 0);
    QVERIFY2(differing(eyes.left, eyes.right, red | cyan) > 2000,
             qPrintable(QString::number(differing(eyes.left, eyes.right, red | cyan))));

    // A full-colour mono frame first, so that a channel left uncleared would show.
    view.updateGL();
    view.setEstereo(true);
    const QImage anaglyph = frameBeforeSwap(view);
    QCOMPARE(anaglyph.size(), eyes.left.size());
    QCOMPARE(differing(anaglyph, eyes.left, red), 0);
    QCOMPARE(differing(anaglyph, eyes.right, cyan), 0);
    // Over several frames too: nothing of one frame leaks into the next.
    view.updateGL();
    QCOMPARE(differing(frameBeforeSwap(view), anaglyph, red | cyan), 0);
}

void TestRendering::sideBySideHalvesHoldTheEyes() {
    // Each half of a 400-wide view holds what a 200-wide view shows of that eye.
    DrawProbe quad, view(StereoMode::SideBySide);
    // Neither may tick while the other comes up: both must show the same scene.
    quad.stop();
    view.stop();
    QVERIFY(quad.bringUp(200, 300));
    QVERIFY(view.bringUp(400, 300));
    const Eyes eyes = oneEyeImages(quad);
    QVERIFY(!eyes.left.isNull() && !eyes.right.isNull());
    const QRgb rgb = qRgba(255, 255, 255, 0);
    QVERIFY(differing(eyes.left, eyes.right, rgb) > 1000);

    view.updateGL();
    view.setEstereo(true);
    const QImage frame = frameBeforeSwap(view);
    QCOMPARE(frame.size(), QSize(400, 300));
    const int left = differing(eyes.left, frame, rgb);
    // Pixel centres 200 further right round the shading's interpolation differently, by one
    // step of a channel at most; the other eye's image or a cleared half differs by far more.
    const int right = differing(eyes.right, frame, rgb, QPoint(200, 0), 1);
    QVERIFY2(left == 0 && right == 0, qPrintable(QString("%1 pixels differ on the left, %2 on "
                                                         "the right")
                                                     .arg(left)
                                                     .arg(right)));
}

QTEST_MAIN(TestRendering)
#include "tst_rendering.moc"
