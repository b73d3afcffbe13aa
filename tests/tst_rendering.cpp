// tst_rendering - the per-context GL set-up, the projection of each image in mono and stereo, the
// draw buffers, and one buffer swap per frame.
#include "drawprobe.h"
#include "glrecorder.h"

#include <QMatrix4x4>
#include <QSignalSpy>

#include <cmath>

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

} // namespace

Q_DECLARE_METATYPE(QVector<Image>)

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

QTEST_MAIN(TestRendering)
#include "tst_rendering.moc"
