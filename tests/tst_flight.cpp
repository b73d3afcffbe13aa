// tst_flight - keyboard control and the animation tick, through the real view on a real display.
#include "sceneprobe.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QVector>
#include <QtTest>

#include <limits>

// Lets QTest carry an XYZ in a data column; addColumn<XYZ> and QFETCH(XYZ, ...) below do not
// compile without it.
Q_DECLARE_METATYPE(XYZ)

namespace {
XYZ xyz(double x, double y, double z) {
    return XYZ{x, y, z};
}

// The view's parent: records every key press that the view passes on.
class KeySink : public QWidget {
public:
    // Counts since the last init(), which sets it back to 0 before each test function and each
    // data row.
    int presses = 0;

protected:
    // Qt hands a key event to the parent only when the child leaves it unaccepted, so a call here
    // means the child let the key through. Accepting it ends its travel.
    void keyPressEvent(QKeyEvent* e) override {
        ++presses;
        e->accept();
    }
};
} // namespace

// One view serves all the tests, because it has to be on a real display. Independence comes from
// init(), which copies the state of an untouched second view over it, so a test that changes
// another member of the view needs a line there as well. Nothing ticks by itself: a tick happens
// when a test calls timerDone().
class TestFlight : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void moves_data();
    void moves();
    void keyStartsFromTheCommittedPosition();
    void pResetsWithoutACheck();
    void arrows_data();
    void arrows();
    void yawKey_data();
    void yawKey();
    void toggles_data();
    void toggles();
    void everyKeyRepaintsAndIsConsumed_data();
    void everyKeyRepaintsAndIsConsumed();
    void autoRepeatAndModifiersAct();
    void tickRotations_data();
    void tickRotations();
    void levelling();
    void levellingSwitchedOnWhileLevel();
    void levellingInterruptedByE();
    void tickChecksAndCommitsTheProposal_data();
    void tickChecksAndCommitsTheProposal();

private:
    // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the
    // calling function goes on with its next line.
    void comparePosition(const XYZ& expected);

    // Parent, and so owner, of view and neighbour. pristine has no parent and is deleted on its
    // own.
    KeySink* sink = nullptr;
    SceneProbe* view = nullptr;
    QWidget* neighbour = nullptr;
    SceneProbe* pristine = nullptr; // never shown, never touched: the state to reset to
};

// The timer is stopped before the window is shown, so no tick of its own can move angles or add
// paints while a test compares them. The view takes x 0 to 300 of the 400 pixel wide sink and the
// neighbour the rest, so neither covers the other.
void TestFlight::initTestCase() {
    sink = new KeySink;
    sink->resize(400, 300);
    view = new SceneProbe(sink);
    view->setGeometry(0, 0, 300, 300);
    neighbour = new QWidget(sink);
    neighbour->setGeometry(300, 0, 100, 300);
    view->stop(); // ticks only when a test calls timerDone
    sink->show();
    QVERIFY(QTest::qWaitForWindowExposed(sink));
    pristine = new SceneProbe;
    pristine->stop();

    // The sink does see keys that a child leaves unhandled, so a count of 0 below means
    // something.
    QTest::keyClick(neighbour, Qt::Key_N);
    QCOMPARE(sink->presses, 1);
}

// Runs before each data row too, so rows do not build on each other. The boxes and their spheres
// are restored as well, since pResetsWithoutACheck() moves one. The paint counter is not reset,
// which is why tests compare it with a value taken just before the action.
void TestFlight::init() {
    view->p = pristine->p;
    view->esf_cuad = pristine->esf_cuad;
    view->esf_col1 = pristine->esf_col1;
    view->esf_col2 = pristine->esf_col2;
    view->col1 = pristine->col1;
    view->col2 = pristine->col2;
    view->ang_x = pristine->ang_x;
    view->ang_y = pristine->ang_y;
    view->ang_z = pristine->ang_z;
    view->ang_aspas = pristine->ang_aspas;
    view->g_cuad = pristine->g_cuad;
    view->g_aspas = pristine->g_aspas;
    view->estabiliza = pristine->estabiliza;
    sink->presses = 0;
}

// Deleting the sink also deletes view and neighbour, its children; deleting those here too would
// free them twice.
void TestFlight::cleanupTestCase() {
    delete pristine;
    delete sink;
}

// QCOMPARE on doubles allows a tiny relative difference, but against 0 it needs exact equality.
// The positions used here are multiples of 0.5, which binary floating point holds exactly.
void TestFlight::comparePosition(const XYZ& expected) {
    QCOMPARE(view->p.x, expected.x);
    QCOMPARE(view->p.y, expected.y);
    QCOMPARE(view->p.z, expected.z);
    // Committed: the sphere's centre agrees with p between moves.
    QCOMPARE(view->esf_cuad.centro.x, expected.x);
    QCOMPARE(view->esf_cuad.centro.y, expected.y);
    QCOMPARE(view->esf_cuad.centro.z, expected.z);
}

void TestFlight::moves_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<XYZ>("start");
    QTest::addColumn<XYZ>("expected");
    const XYZ home = xyz(0, 10, 0);
    QTest::newRow("I up") << int(Qt::Key_I) << home << xyz(0, 10.5, 0);
    QTest::newRow("M down") << int(Qt::Key_M) << home << xyz(0, 9.5, 0);
    QTest::newRow("J +x") << int(Qt::Key_J) << home << xyz(0.5, 10, 0);
    QTest::newRow("L -x") << int(Qt::Key_L) << home << xyz(-0.5, 10, 0);
    QTest::newRow("O +z") << int(Qt::Key_O) << home << xyz(0, 10, 0.5);
    QTest::newRow("K -z") << int(Qt::Key_K) << home << xyz(0, 10, -0.5);
    QTest::newRow("I onto the ceiling") << int(Qt::Key_I) << xyz(0, 12, 0) << xyz(0, 12.5, 0);
    QTest::newRow("M onto the floor limit") << int(Qt::Key_M) << xyz(0, 8, 0) << xyz(0, 7.5, 0);
    // Rejected moves: p stays where it was.
    QTest::newRow("I through the ceiling") << int(Qt::Key_I) << xyz(0, 12.5, 0) << xyz(0, 12.5, 0);
    QTest::newRow("M through the floor limit")
        << int(Qt::Key_M) << xyz(0, 7.5, 0) << xyz(0, 7.5, 0);
    QTest::newRow("L through the -x wall")
        << int(Qt::Key_L) << xyz(-12.5, 10, 0) << xyz(-12.5, 10, 0);
    // The start touches the limits of all three axes, yet only x would leave its range, at 13.
    QTest::newRow("J through the +x wall")
        << int(Qt::Key_J) << xyz(12.5, 12.5, -8.5) << xyz(12.5, 12.5, -8.5);
    QTest::newRow("O through the +z wall")
        << int(Qt::Key_O) << xyz(0, 10, 12.5) << xyz(0, 10, 12.5);
    QTest::newRow("K through the -z wall")
        << int(Qt::Key_K) << xyz(0, 10, -8.5) << xyz(0, 10, -8.5);
    // The refused x would be -9, well inside the wall limit of -12.5, so it is the box that stops
    // this move. The same point comes back as a proposal in the tick test.
    QTest::newRow("L into box 1") << int(Qt::Key_L) << xyz(-8.5, 8, 12) << xyz(-8.5, 8, 12);
    QTest::newRow("J into box 2") << int(Qt::Key_J) << xyz(8.5, 10, 0) << xyz(8.5, 10, 0);
}

void TestFlight::moves() {
    QFETCH(int, key);
    QFETCH(XYZ, start);
    QFETCH(XYZ, expected);
    // Both the position and the sphere's centre are set, so the key starts from a committed state
    // and a refused move has the right place to fall back to.
    view->p = start;
    view->esf_cuad.centro = start;
    QTest::keyClick(view, Qt::Key(key));
    comparePosition(expected);
    QCOMPARE(view->ang_x, 0.0f);
    QCOMPARE(view->ang_y, 0.0f);
    QCOMPARE(view->ang_z, 0.0f);
}

void TestFlight::keyStartsFromTheCommittedPosition() {
    // A stale proposal in the sphere's centre is not where a key moves from.
    view->esf_cuad.centro = xyz(3, 11, 2);
    // Moving from p gives x = 0 + 0.5 = 0.5; moving from the stale centre would give 3.5.
    QTest::keyClick(view, Qt::Key_J);
    comparePosition(xyz(0.5, 10, 0));

    view->esf_cuad.centro = xyz(3, 11, 2);
    // N moves nothing, yet the stale centre is gone afterwards: the press brings it back to p.
    QTest::keyClick(view, Qt::Key_N);
    comparePosition(xyz(0.5, 10, 0));
}

void TestFlight::pResetsWithoutACheck() {
    view->p = xyz(-8, 8, 12);
    view->esf_cuad.centro = view->p;
    QTest::keyClick(view, Qt::Key_P);
    comparePosition(xyz(0, 10, 0));

    // Box 2 moved over the start position: the check would refuse it, P does not ask.
    view->col2 = {{-2, 8, -2}, {2, 12, 2}};
    // The sphere has to cover the moved box: its corners lie 2 * sqrt(3), about 3.46, from the
    // centre, just under 3.5.
    view->esf_col2 = {{0, 10, 0}, 3.5f};
    view->p = xyz(5, 10, 5);
    view->esf_cuad.centro = xyz(0, 10, 0);
    // Shows that the obstacle works: the proposal at the start position is refused and the
    // centre's x goes back to the 5 of p. Without this, the P press below would prove nothing.
    view->detectaChoques();
    QCOMPARE(view->esf_cuad.centro.x, 5.0);

    view->esf_cuad.centro = view->p;
    QTest::keyClick(view, Qt::Key_P);
    comparePosition(xyz(0, 10, 0));
}

// A press turns by 10 and the result is clipped to the range -50 to 50. From 45 the Left key would
// give 55 and stops at 50, and a further press keeps it there. The rows that start at -50 show
// that a tilt on its limit can still turn back.
void TestFlight::arrows_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("aboutX"); // else about z
    QTest::addColumn<float>("start");
    QTest::addColumn<QVector<float>>("after"); // the tilt after each press

    QTest::newRow("Left") << int(Qt::Key_Left) << true << 0.0f
                          << QVector<float>{10, 20, 30, 40, 50, 50};
    QTest::newRow("Right") << int(Qt::Key_Right) << true << 0.0f
                           << QVector<float>{-10, -20, -30, -40, -50, -50};
    QTest::newRow("Up") << int(Qt::Key_Up) << false << 0.0f
                        << QVector<float>{-10, -20, -30, -40, -50, -50};
    QTest::newRow("Down") << int(Qt::Key_Down) << false << 0.0f
                          << QVector<float>{10, 20, 30, 40, 50, 50};
    QTest::newRow("Left past the limit")
        << int(Qt::Key_Left) << true << 45.0f << QVector<float>{50, 50};
    QTest::newRow("Up past the limit")
        << int(Qt::Key_Up) << false << -45.0f << QVector<float>{-50, -50};
    QTest::newRow("Left away from -50")
        << int(Qt::Key_Left) << true << -50.0f << QVector<float>{-40, -30};
    QTest::newRow("Down away from -50")
        << int(Qt::Key_Down) << false << -50.0f << QVector<float>{-40, -30};
}

void TestFlight::arrows() {
    QFETCH(int, key);
    QFETCH(bool, aboutX);
    QFETCH(float, start);
    QFETCH(QVector<float>, after);
    // References, not copies, so the loop reads what each press has just written to the view.
    float& tilt = aboutX ? view->ang_x : view->ang_z;
    const float& other = aboutX ? view->ang_z : view->ang_x;
    tilt = start;
    for (int i = 0; i < after.size(); ++i) {
        QTest::keyClick(view, Qt::Key(key));
        // Exact comparison of floats is fine here, as whole numbers of this size have no rounding.
        // The message names the press, which a plain QCOMPARE in a loop would not.
        QVERIFY2(tilt == after[i],
                 qPrintable(
                     QString("press %1: tilt %2, expected %3").arg(i + 1).arg(tilt).arg(after[i])));
        QCOMPARE(other, 0.0f);
    }
    QCOMPARE(view->ang_y, 0.0f);
    comparePosition(xyz(0, 10, 0));
}

// R adds 10, and a sum of 360 or more becomes 0 instead of being reduced by 360: 356 + 10 = 366
// gives 0, not 6.
void TestFlight::yawKey_data() {
    QTest::addColumn<float>("start");
    QTest::addColumn<float>("expected");
    QTest::newRow("0") << 0.0f << 10.0f;
    QTest::newRow("340") << 340.0f << 350.0f;
    QTest::newRow("350 wraps") << 350.0f << 0.0f;
    QTest::newRow("356 drops to 0, not 6") << 356.0f << 0.0f;
}

void TestFlight::yawKey() {
    QFETCH(float, start);
    QFETCH(float, expected);
    view->ang_y = start;
    QTest::keyClick(view, Qt::Key_R);
    QCOMPARE(view->ang_y, expected);
    QCOMPARE(view->ang_x, 0.0f);
    QCOMPARE(view->ang_z, 0.0f);
}

void TestFlight::toggles_data() {
    QTest::addColumn<int>("key");
    // Index into the flags array in toggles(); the two orders have to stay the same.
    QTest::addColumn<int>("flag"); // 0 estabiliza, 1 g_cuad, 2 g_aspas
    QTest::newRow("E levelling") << int(Qt::Key_E) << 0;
    QTest::newRow("G automatic yaw") << int(Qt::Key_G) << 1;
    QTest::newRow("Escape propellers") << int(Qt::Key_Escape) << 2;
}

// The first press flips the chosen flag and the second restores it, while the other two keep their
// values. Comparing with a snapshot makes the test independent of what the flags start as.
void TestFlight::toggles() {
    QFETCH(int, key);
    QFETCH(int, flag);
    bool* flags[3] = {&view->estabiliza, &view->g_cuad, &view->g_aspas};
    bool before[3] = {*flags[0], *flags[1], *flags[2]};
    for (int press = 1; press <= 2; ++press) {
        QTest::keyClick(view, Qt::Key(key));
        for (int i = 0; i < 3; ++i) {
            const bool flipped = i == flag && press == 1;
            QCOMPARE(*flags[i], flipped ? !before[i] : before[i]);
        }
    }
    comparePosition(xyz(0, 10, 0));
}

void TestFlight::everyKeyRepaintsAndIsConsumed_data() {
    QTest::addColumn<int>("key");
    // The first fifteen keys have an effect tested elsewhere in this class. Those from N on are
    // there to show that a key without one is also consumed and repaints.
    const int keys[] = {Qt::Key_I,    Qt::Key_M,     Qt::Key_J,  Qt::Key_L,      Qt::Key_O,
                        Qt::Key_K,    Qt::Key_P,     Qt::Key_R,  Qt::Key_Left,   Qt::Key_Right,
                        Qt::Key_Up,   Qt::Key_Down,  Qt::Key_E,  Qt::Key_G,      Qt::Key_Escape,
                        Qt::Key_N,    Qt::Key_Space, Qt::Key_F1, Qt::Key_Return, Qt::Key_5,
                        Qt::Key_Home, Qt::Key_A};
    for (int key : keys)
        QTest::newRow(qPrintable(QKeySequence(key).toString())) << key;
}

void TestFlight::everyKeyRepaintsAndIsConsumed() {
    QFETCH(int, key);
    const int before = view->paints;
    QTest::keyClick(view, Qt::Key(key));
    // Exactly one more: a key that skipped the repaint or painted twice would fail.
    QCOMPARE(view->paints, before + 1);
    QCOMPARE(sink->presses, 0);
}

void TestFlight::autoRepeatAndModifiersAct() {
    // Holding I: each auto-repeat is a press, up to the ceiling and no further.
    const double heights[] = {10.5, 11, 11.5, 12, 12.5, 12.5};
    for (double y : heights) {
        const int before = view->paints;
        // Built by hand because keyClick cannot mark a press as an auto-repeat, the last argument
        // here. sendEvent delivers it before returning, so the event can live on the stack.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i", true);
        QApplication::sendEvent(view, &repeat);
        comparePosition(xyz(0, y, 0));
        // Holds for the sixth repeat too, where 12.5 + 0.5 = 13 is refused: a move that changes
        // nothing still repaints.
        QCOMPARE(view->paints, before + 1);
    }
    QTest::keyClick(view, Qt::Key_J, Qt::ShiftModifier);
    comparePosition(xyz(0.5, 12.5, 0));
    QTest::keyClick(view, Qt::Key_J, Qt::ControlModifier);
    comparePosition(xyz(1, 12.5, 0));
    QCOMPARE(sink->presses, 0);
}

// A tick adds 2 to the yaw and 5 to the blades, each only while its own flag is on. Both drop to 0
// at 360 or beyond: 359 + 2 = 361 and 358 + 5 = 363 give 0.
void TestFlight::tickRotations_data() {
    QTest::addColumn<bool>("turning");
    QTest::addColumn<bool>("spinning");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("blades");
    QTest::addColumn<float>("yawAfter");
    QTest::addColumn<float>("bladesAfter");
    QTest::newRow("yaw 0") << true << false << 0.0f << 0.0f << 2.0f << 0.0f;
    QTest::newRow("yaw 356") << true << false << 356.0f << 0.0f << 358.0f << 0.0f;
    QTest::newRow("yaw 358 wraps") << true << false << 358.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("yaw 359 drops to 0, not 1") << true << false << 359.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("yaw off") << false << false << 100.0f << 0.0f << 100.0f << 0.0f;
    QTest::newRow("blades 350") << false << true << 0.0f << 350.0f << 0.0f << 355.0f;
    QTest::newRow("blades 355 wraps") << false << true << 0.0f << 355.0f << 0.0f << 0.0f;
    QTest::newRow("blades 358 drops to 0, not 3")
        << false << true << 0.0f << 358.0f << 0.0f << 0.0f;
    QTest::newRow("both") << true << true << 10.0f << 20.0f << 12.0f << 25.0f;
}

void TestFlight::tickRotations() {
    QFETCH(bool, turning);
    QFETCH(bool, spinning);
    QFETCH(float, yaw);
    QFETCH(float, blades);
    QFETCH(float, yawAfter);
    QFETCH(float, bladesAfter);
    view->g_cuad = turning;
    view->g_aspas = spinning;
    view->ang_y = yaw;
    view->ang_aspas = blades;
    view->timerDone();
    QCOMPARE(view->ang_y, yawAfter);
    QCOMPARE(view->ang_aspas, bladesAfter);
}

void TestFlight::levelling() {
    // With automatic yaw on, each tick would turn ang_y, which the last comparison expects to be
    // 0.
    view->g_cuad = false;
    view->ang_x = 20;
    view->ang_z = -30;
    view->estabiliza = true;
    // Both tilts move towards 0 by 1 a tick, each on its own: x arrives at tick 20 and waits there
    // while z needs until tick 30. Tick 31 shows that nothing moves past 0.
    for (int tick = 1; tick <= 31; ++tick) {
        view->timerDone();
        const float x = tick < 20 ? 20 - tick : 0;
        const float z = tick < 30 ? -30 + tick : 0;
        QVERIFY2(
            view->ang_x == x && view->ang_z == z,
            qPrintable(QString("tick %1: (%2, %3)").arg(tick).arg(view->ang_x).arg(view->ang_z)));
        // Levelling ends in the very tick that brings the last tilt to 0: at tick 29 z is -1 and
        // the flag is on, at tick 30 it is off.
        QCOMPARE(view->estabiliza, tick < 30);
    }
    QCOMPARE(view->ang_y, 0.0f);
}

void TestFlight::levellingSwitchedOnWhileLevel() {
    QTest::keyClick(view, Qt::Key_E);
    QVERIFY(view->estabiliza);
    view->timerDone();
    QVERIFY(!view->estabiliza);
    QCOMPARE(view->ang_x, 0.0f);
    QCOMPARE(view->ang_z, 0.0f);
}

void TestFlight::levellingInterruptedByE() {
    view->ang_x = 20;
    view->ang_z = -30;
    view->estabiliza = true;
    for (int i = 0; i < 5; ++i)
        view->timerDone();
    // Five ticks have brought the tilts to 15 and -25. E turns levelling off, so the five ticks
    // after it leave them there.
    QTest::keyClick(view, Qt::Key_E);
    QVERIFY(!view->estabiliza);
    for (int i = 0; i < 5; ++i)
        view->timerDone();
    QCOMPARE(view->ang_x, 15.0f);
    QCOMPARE(view->ang_z, -25.0f);
}

void TestFlight::tickChecksAndCommitsTheProposal_data() {
    QTest::addColumn<XYZ>("proposal");
    QTest::addColumn<bool>("accepted");
    // Comparisons with NaN are false, so a check that only asks whether a coordinate is beyond a
    // limit would let it in. This row demands that it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("inside") << xyz(1, 11, 1) << true;
    QTest::newRow("below the floor limit") << xyz(0, 7, 0) << false;
    QTest::newRow("into box 1") << xyz(-9, 8, 12) << false;
    QTest::newRow("NaN") << xyz(nan, 10, 0) << false;
}

void TestFlight::tickChecksAndCommitsTheProposal() {
    QFETCH(XYZ, proposal);
    QFETCH(bool, accepted);
    // A tick does not start from p: it checks what was proposed since the last commit.
    view->esf_cuad.centro = proposal;
    const int before = view->paints;
    view->timerDone();
    // A refused proposal leaves p at the start position from init() and brings the sphere's centre
    // back to it.
    comparePosition(accepted ? proposal : xyz(0, 10, 0));
    QCOMPARE(view->paints, before + 1);
}

// Creates the QApplication that the widgets need before running the tests. The moc file is
// included after it because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same file.
QTEST_MAIN(TestFlight)
#include "tst_flight.moc"
