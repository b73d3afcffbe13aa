// tst_sceneview - the scene view's state at construction, its timer, its policies and its context.
#include "sceneprobe.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

// Checks a freshly built scene view, first by reading its fields with no window shown, then by
// showing it and watching its timer, resize signal, GL context and repaints. Each slot builds its
// own SceneProbe on the stack, so no state passes between tests and a failed check, which returns
// from the slot, still destroys the view. Tests that compare exact repaint counts stop the timer
// before showing the view, because a tick would add repaints of its own.
class TestSceneView : public QObject {
    Q_OBJECT

private slots:
    void defaultsAfterConstruction();
    void cameraDefaults();
    void obstaclesAndRay();
    void policies();
    void timerStartsButDoesNotTickDuringConstruction();
    void ticksOnceTheEventLoopRuns();
    void stopAndInitscreen();
    void resizeEmitsChangeSize();
    void stereoRequestKeepsDepthAndDoubleBuffer();
    void setCamaraTakesACentreAndRepaints();
    void setEstereoDoesNotRepaint();
};

void TestSceneView::defaultsAfterConstruction() {
    SceneProbe view;
    QCOMPARE(view.p.x, 0.0);
    QCOMPARE(view.p.y, 10.0);
    QCOMPARE(view.p.z, 0.0);
    QCOMPARE(view.ang_x, 0.0f);
    QCOMPARE(view.ang_y, 0.0f);
    QCOMPARE(view.ang_z, 0.0f);
    QCOMPARE(view.ang_aspas, 0.0f);
    QVERIFY(view.g_cuad);
    QVERIFY(!view.g_aspas);
    QVERIFY(!view.estabiliza);
    QVERIFY(!view.control);
    QCOMPARE(view.click, 0);
    QVERIFY(!view.estereo);
    // Starts as the opposite of the expected value, so a getEstereo that wrote nothing would fail.
    bool edo = true;
    view.getEstereo(&edo);
    QVERIFY(!edo);
    // The collision sphere starts on the committed position.
    QCOMPARE(view.esf_cuad.centro.x, 0.0);
    QCOMPARE(view.esf_cuad.centro.y, 10.0);
    QCOMPARE(view.esf_cuad.centro.z, 0.0);
    QCOMPARE(view.esf_cuad.r, 7.5f);
}

void TestSceneView::cameraDefaults() {
    SceneProbe view;
    const CAMARA& c = view.camara;
    QCOMPARE(c.vp.x, 0.0);
    QCOMPARE(c.vp.y, 20.0);
    QCOMPARE(c.vp.z, 50.0);
    // vd is a direction, not a point: from the eye (0, 20, 50) to the origin it is (0, -20, -50).
    QCOMPARE(c.vd.x, 0.0);
    QCOMPARE(c.vd.y, -20.0);
    QCOMPARE(c.vd.z, -50.0);
    QCOMPARE(c.vu.x, 0.0);
    QCOMPARE(c.vu.y, 1.0);
    QCOMPARE(c.vu.z, 0.0);
    QCOMPARE(c.focallength, 70.0);
    QCOMPARE(c.aperture, 50.0);
    QCOMPARE(c.eyesep, 3.5);
    QCOMPARE(c.screenwidth, 400);
    QCOMPARE(c.screenheight, 300);

    float v[9];
    // The middle triple handed out is the direction vd, whereas setCamara takes a centre. Feeding
    // these nine values back would not restore the camera: centre (0, -20, -50) minus eye (0, 20,
    // 50) gives vd (0, -40, -100).
    view.getCamara(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    const float expected[9] = {0, 20, 50, 0, -20, -50, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(v[i], expected[i]);
}

void TestSceneView::obstaclesAndRay() {
    SceneProbe view;
    QCOMPARE(view.esf_col1.centro.x, -18.0);
    QCOMPARE(view.esf_col1.centro.y, 8.0);
    QCOMPARE(view.esf_col1.centro.z, 14.0);
    QCOMPARE(view.esf_col1.r, 8.5f);
    QCOMPARE(view.esf_col2.centro.x, 18.0);
    QCOMPARE(view.esf_col2.centro.y, 5.0);
    QCOMPARE(view.esf_col2.centro.z, 5.0);
    QCOMPARE(view.esf_col2.r, 12.5f);
    // Each row holds pmin x, y, z and then pmax x, y, z.
    const double boxes[2][6] = {{-20, 0, 12, -16, 16, 16}, {16, 0, -6, 20, 10, 16}};
    const CAJA* caja[2] = {&view.col1, &view.col2};
    for (int i = 0; i < 2; ++i) {
        const double got[6] = {caja[i]->pmin.x, caja[i]->pmin.y, caja[i]->pmin.z,
                               caja[i]->pmax.x, caja[i]->pmax.y, caja[i]->pmax.z};
        for (int k = 0; k < 6; ++k)
            QCOMPARE(got[k], boxes[i][k]);
    }
    // Each obstacle sphere must enclose its box, or the two-stage test misses hits.
    const ESFERA* esf[2] = {&view.esf_col1, &view.esf_col2};
    for (int i = 0; i < 2; ++i) {
        const double hx = (caja[i]->pmax.x - caja[i]->pmin.x) / 2;
        const double hy = (caja[i]->pmax.y - caja[i]->pmin.y) / 2;
        const double hz = (caja[i]->pmax.z - caja[i]->pmin.z) / 2;
        // Half the box's diagonal must be shorter than the radius. The first box has half sides 2,
        // 8, 2, so sqrt(72) = 8.49 against 8.5; the second has 2, 5, 11, so sqrt(150) = 12.25
        // against 12.5. Enlarging a box even slightly therefore needs a larger sphere.
        QVERIFY(std::sqrt(hx * hx + hy * hy + hz * hz) < esf[i]->r);
        // The half diagonal proves enclosure only if sphere and box share a centre, here -20 + 2 =
        // -18 for the first box.
        QCOMPARE(esf[i]->centro.x, caja[i]->pmin.x + hx);
        QCOMPARE(esf[i]->centro.y, caja[i]->pmin.y + hy);
        QCOMPARE(esf[i]->centro.z, caja[i]->pmin.z + hz);
    }
    QCOMPARE(view.rayo.p0.x, 10.0);
    QCOMPARE(view.rayo.p0.y, 10.0);
    QCOMPARE(view.rayo.p0.z, 25.0);
    QCOMPARE(view.rayo.dir.x, -0.33333);
    QCOMPARE(view.rayo.dir.y, -0.33333);
    QCOMPARE(view.rayo.dir.z, -0.33333);
}

void TestSceneView::policies() {
    SceneProbe view;
    QCOMPARE(view.focusPolicy(), Qt::StrongFocus);
    // QWidget::sizePolicy is not virtual, so the qualified call reads the policy that Qt's layouts
    // use, while the plain call below would pick a member of the view that hides it. Both must
    // agree.
    QCOMPARE(view.QWidget::sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(view.QWidget::sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(view.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(view.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

void TestSceneView::timerStartsButDoesNotTickDuringConstruction() {
    SceneProbe view;
    QVERIFY(view.timer);
    // As a child of the view, the timer is deleted with it.
    QCOMPARE(view.timer->parent(), &view);
    QVERIFY(view.timer->isActive());
    QCOMPARE(view.timer->interval(), 15);
    QCOMPARE(view.timer->timerType(), Qt::PreciseTimer);
    // Nothing has run the event loop yet, so no tick has turned the heading (2 degrees a tick).
    QVERIFY(view.g_cuad);
    QCOMPARE(view.ang_y, 0.0f);
}

void TestSceneView::ticksOnceTheEventLoopRuns() {
    SceneProbe view;
    view.resize(200, 150);
    view.show();
    // The first frame builds the GL context, which can take longer than many ticks on a loaded
    // machine; count only from there on.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(view.paints > 0, 5000);
    // Attached only now, so ticks that fired while the window came up are not counted.
    QSignalSpy ticks(view.timer, &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 5, 5000);
    // No events are processed between this line and the next, so both baselines describe the same
    // moment.
    const int paintsBefore = view.paints;
    const int counted = ticks.count();
    // A 15 ms timer never ticks faster than its interval allows.
    QVERIFY2(counted <= clock.elapsed() / 15 + 2,
             qPrintable(QString("%1 ticks in %2 ms").arg(counted).arg(clock.elapsed())));
    // Every tick ends in a repaint.
    QTest::qWait(100);
    // The comparison is >= because the window system may ask for paints of its own; ticks whose
    // repaints were merged would fall short.
    QVERIFY(view.paints - paintsBefore >= ticks.count() - counted);
}

void TestSceneView::stopAndInitscreen() {
    SceneProbe view;
    QSignalSpy ticks(view.timer, &QTimer::timeout);
    view.stop();
    QVERIFY(!view.timer->isActive());
    // Long enough for six intervals of 15 ms, had the timer still been running.
    QTest::qWait(100);
    QCOMPARE(ticks.count(), 0);

    view.initscreen();
    QVERIFY(view.timer->isActive());
    QCOMPARE(view.timer->interval(), 15);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);

    // On a running timer initscreen restarts the interval.
    QTest::qWait(10);
    view.initscreen();
    // No events run between the restart and this check, so nearly the full 15 ms should remain.
    QVERIFY(view.timer->remainingTime() > 10);
}

void TestSceneView::resizeEmitsChangeSize() {
    SceneProbe view;
    view.stop();
    QSignalSpy spy(&view, &Cuadricoptero::changeSize);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(spy.count() >= 1);
    // Showing the view may emit the signal more than once, so the explicit resize is measured from
    // this baseline.
    const int before = spy.count();
    view.resize(420, 260);
    QTRY_COMPARE(spy.count(), before + 1);
}

void TestSceneView::stereoRequestKeepsDepthAndDoubleBuffer() {
    QGLFormat stereo;
    stereo.setStereo(true);
    SceneProbe view(nullptr, stereo);
    view.stop();
    view.resize(200, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // glGet calls answer for the current context, so the view's must be made current first.
    view.makeCurrent();
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    GLboolean doubleBuffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    GLboolean stereoGranted = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereoGranted);
    QVERIFY2(depthBits > 0, "the view's context has no depth buffer");
    QVERIFY2(doubleBuffered, "the view's context is single-buffered");
    // The format the view reports matches what it was granted.
    QCOMPARE(view.format().stereo(), bool(stereoGranted));
    // With automatic swapping on, QGLWidget would swap after paintGL, in addition to any swap the
    // view makes itself.
    QVERIFY(!view.autoBufferSwap());
}

void TestSceneView::setCamaraTakesACentreAndRepaints() {
    SceneProbe view;
    view.stop();
    view.resize(200, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int before = view.paints;
    const double focal = view.camara.focallength;
    view.setCamara(1, 2, 3, 11, -2, 0.5f, 0, 0, 1);
    // The count is checked with no event loop in between, so the repaint must happen inside
    // setCamara. The direction is centre minus eye: (11, -2, 0.5) - (1, 2, 3) = (10, -4, -2.5).
    QCOMPARE(view.paints, before + 1);
    QCOMPARE(view.camara.vp.x, 1.0);
    QCOMPARE(view.camara.vp.y, 2.0);
    QCOMPARE(view.camara.vp.z, 3.0);
    QCOMPARE(view.camara.vd.x, 10.0);
    QCOMPARE(view.camara.vd.y, -4.0);
    QCOMPARE(view.camara.vd.z, -2.5);
    QCOMPARE(view.camara.vu.z, 1.0);
    QCOMPARE(view.camara.focallength, focal);
    // The widget is 200 wide here, so the camera's screen size does not follow it.
    QCOMPARE(view.camara.screenwidth, 400);

    // The difference is taken in float: 0.1f - 0.3f, not 0.1 - 0.3.
    view.setCamara(0.3f, 0, 0, 0.1f, 0, 0, 0, 1, 0);
    // The float difference is more than 1e-9 away from -0.2, well outside the relative tolerance
    // of about 1e-12 that QCOMPARE allows doubles.
    QCOMPARE(view.camara.vd.x, double(0.1f - 0.3f));
}

void TestSceneView::setEstereoDoesNotRepaint() {
    SceneProbe view;
    view.stop();
    view.resize(200, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Lets paints still pending from showing the window finish before the baseline is taken.
    QTest::qWait(50);
    const int before = view.paints;
    view.setEstereo(true);
    bool edo = false;
    view.getEstereo(&edo);
    QVERIFY(edo);
    QCOMPARE(view.paints, before);
}

// Creates the QApplication that widgets need and runs the private slots in declaration order.
QTEST_MAIN(TestSceneView)
#include "tst_sceneview.moc"
