// tst_collisions - world limits, obstacle spheres and boxes, the pointing ray, and the undo of a
// colliding move.
#include "exactcompare.h"
#include "sceneprobe.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Checks the collision code by writing a position, sphere, box or ray straight into a SceneProbe
// and calling the check under test. Whole-move tests go through outcome(), which puts a proposed
// centre into esf_cuad, runs detectaChoques and names the result in words; others call one
// geometric test by itself. Most cases sit on a limit or just beside it, because touching counts
// as clear throughout. A new view is built for each data row, so changed obstacles do not carry
// over to the next.
Q_DECLARE_METATYPE(XYZ)

namespace {
XYZ xyz(double x, double y, double z) {
    return XYZ{x, y, z};
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Proposes c from the committed default (0, 10, 0), runs the check and says what became of
// the move; anything the check must not do is reported as well.
QString outcome(SceneProbe& view, const XYZ& c) {
    // The proposal goes in and the answer comes out through this one field: it is left alone, or p
    // is put back into it. For that reason c must not refer to the view's own centro, or the
    // comparison below would hold whatever happened.
    view.esf_cuad.centro = c;
    view.detectaChoques();
    if (view.p.x != 0 || view.p.y != 10 || view.p.z != 0)
        return "p changed";
    if (view.esf_cuad.r != 7.5f)
        return "radius changed";
    const XYZ& got = view.esf_cuad.centro;
    // Tested before the comparison with p, so that proposing (0, 10, 0) itself counts as accepted.
    // NaN equals nothing, not even itself: a NaN proposal left in place reaches the last return
    // and cannot pass for either verdict.
    if (got.x == c.x && got.y == c.y && got.z == c.z)
        return "accepted";
    if (got.x == 0 && got.y == 10 && got.z == 0)
        return "rejected";
    return "centre is neither the proposal nor p";
}

QString verdict(bool accepted) {
    return accepted ? "accepted" : "rejected";
}

// Moving the spheres is enough. A box is tested only when its sphere is reached, and these lie
// about 1000 units from the world with radius 0.
void removeObstacles(SceneProbe& view) {
    view.esf_col1 = {{1000, 1000, 1000}, 0};
    view.esf_col2 = {{-1000, 1000, 1000}, 0};
}
} // namespace

class TestCollisions : public QObject {
    Q_OBJECT

private slots:
    void worldLimits_data();
    void worldLimits();
    void obstacles_data();
    void obstacles();
    void touchingSpheres_data();
    void touchingSpheres();
    void nearestPoint_data();
    void nearestPoint();
    void centreInsideABoxCollides();
    void boxIsTestedOnlyWithinItsSphere();
    void obstacleTwoIsNotExaminedAfterSphereOne();
    void ray_data();
    void ray();
};

void TestCollisions::worldLimits_data() {
    QTest::addColumn<XYZ>("centre");
    QTest::addColumn<bool>("inside");
    // The next double after 12.5. Rounded to float it would be 12.5 again and be accepted, so
    // these rows also hold the check to double precision.
    const double above = std::nextafter(12.5, 13.0);
    QTest::newRow("start position") << xyz(0, 10, 0) << true;
    QTest::newRow("x on +12.5") << xyz(12.5, 10, 0) << true;
    QTest::newRow("x just above +12.5") << xyz(above, 10, 0) << false;
    QTest::newRow("x on -12.5") << xyz(-12.5, 10, 0) << true;
    QTest::newRow("x at -12.6") << xyz(-12.6, 10, 0) << false;
    QTest::newRow("y on 12.5") << xyz(0, 12.5, 0) << true;
    QTest::newRow("y just above 12.5") << xyz(0, above, 0) << false;
    QTest::newRow("y on 7.5") << xyz(0, 7.5, 0) << true;
    QTest::newRow("y at 7.0") << xyz(0, 7.0, 0) << false;
    // The height range is 7.5 to 12.5, not symmetric about 0 as x is; a check on the absolute
    // value of y would let this row through.
    QTest::newRow("y at -12.5: no mirror of the ceiling") << xyz(0, -12.5, 0) << false;
    QTest::newRow("z on 12.5") << xyz(0, 10, 12.5) << true;
    QTest::newRow("z just above 12.5") << xyz(0, 10, above) << false;
    QTest::newRow("z on -8.5") << xyz(0, 10, -8.5) << true;
    QTest::newRow("z at -8.6") << xyz(0, 10, -8.6) << false;
    QTest::newRow("z at -12.5") << xyz(0, 10, -12.5) << false;
    QTest::newRow("every limit at once") << xyz(-12.5, 7.5, 12.5) << true;
    // NaN passes every strict comparison; it must not be taken as inside.
    QTest::newRow("NaN x") << xyz(kNaN, 10, 0) << false;
    QTest::newRow("NaN y") << xyz(0, kNaN, 0) << false;
    QTest::newRow("NaN z") << xyz(0, 10, kNaN) << false;
    QTest::newRow("+inf x") << xyz(kInf, 10, 0) << false;
    QTest::newRow("-inf y") << xyz(0, -kInf, 0) << false;
    QTest::newRow("-inf z") << xyz(0, 10, -kInf) << false;
}

void TestCollisions::worldLimits() {
    QFETCH(XYZ, centre);
    QFETCH(bool, inside);
    SceneProbe view;
    removeObstacles(view);
    view.esf_cuad.centro = centre;
    // Asked directly first: colisionMundo returns true for a position outside the world. The next
    // line then checks that detectaChoques acts on that answer.
    QCOMPARE(view.colisionMundo(), !inside);
    QCOMPARE(outcome(view, centre), verdict(inside));
}

void TestCollisions::obstacles_data() {
    QTest::addColumn<XYZ>("centre");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("on the floor limit") << xyz(0, 7.5, 0) << true;
    QTest::newRow("below the floor limit") << xyz(0, 7.0, 0) << false;
    QTest::newRow("on the -x wall, clear of box 1") << xyz(-12.5, 10, 0) << true;
    QTest::newRow("beyond the -x wall") << xyz(-12.6, 10, 0) << false;
    QTest::newRow("box 1 at 7") << xyz(-9, 8, 12) << false;
    QTest::newRow("box 1 at 8") << xyz(-8, 8, 12) << true;
    QTest::newRow("box 1 at exactly the radius") << xyz(-8.5, 8, 12) << true;
    // Box 1's nearest edge is at x = -16, z = 12. From (-10, 8, 7) the gaps are 6 and 5, each
    // under 7.5, but the distance is the root of 61, about 7.81. In the next row they are 6 and 4,
    // about 7.21, which collides.
    QTest::newRow("box 1's edge, in reach on each axis, not diagonally") << xyz(-10, 8, 7) << true;
    QTest::newRow("box 1's edge, in reach diagonally") << xyz(-10, 8, 8) << false;
    QTest::newRow("box 2 at 7") << xyz(9, 10, 0) << false;
    QTest::newRow("box 2 at exactly the radius") << xyz(8.5, 10, 0) << true;
    QTest::newRow("NaN between the boxes") << xyz(kNaN, 8, 12) << false;
}

void TestCollisions::obstacles() {
    QFETCH(XYZ, centre);
    QFETCH(bool, accepted);
    SceneProbe view;
    QCOMPARE(outcome(view, centre), verdict(accepted));
}

void TestCollisions::touchingSpheres_data() {
    QTest::addColumn<XYZ>("centre");
    QTest::addColumn<float>("radius");
    QTest::addColumn<bool>("collides");
    // The quadcopter sphere: (0, 10, 0), radius 7.5.
    QTest::newRow("touching along x") << xyz(10, 10, 0) << 2.5f << false;
    // The offset is (6, 8, 0), so the distance is 10 = 7.5 + 2.5. These values are exact in
    // binary, so the row tests the strict comparison without any rounding.
    QTest::newRow("touching on a diagonal") << xyz(6, 18, 0) << 2.5f << false;
    QTest::newRow("overlapping") << xyz(10, 10, 0) << 2.6f << true;
    QTest::newRow("apart") << xyz(10, 10, 0) << 2.4f << false;
    QTest::newRow("same centre, no radius") << xyz(0, 10, 0) << 0.0f << true;
}

void TestCollisions::touchingSpheres() {
    QFETCH(XYZ, centre);
    QFETCH(float, radius);
    QFETCH(bool, collides);
    SceneProbe view;
    ESFERA other = {centre, radius};
    QCOMPARE(view.colisionConEsfera(&other), collides);
}

void TestCollisions::nearestPoint_data() {
    QTest::addColumn<XYZ>("centre");
    QTest::addColumn<XYZ>("nearest");
    // Box 1: (-20, 0, 12) to (-16, 16, 16).
    QTest::newRow("inside") << xyz(-18, 8, 14) << xyz(-18, 8, 14);
    QTest::newRow("on a face") << xyz(-16, 5, 13) << xyz(-16, 5, 13);
    QTest::newRow("below on every axis") << xyz(-30, -5, 0) << xyz(-20, 0, 12);
    QTest::newRow("above on every axis") << xyz(0, 20, 30) << xyz(-16, 16, 16);
    // Each axis is clamped by itself: x = -18 lies within the box and stays, y = 20 comes down to
    // 16, and z = 0 goes up to 12.
    QTest::newRow("mixed") << xyz(-18, 20, 0) << xyz(-18, 16, 12);
}

void TestCollisions::nearestPoint() {
    QFETCH(XYZ, centre);
    QFETCH(XYZ, nearest);
    SceneProbe view;
    view.esf_cuad.centro = centre;
    const XYZ got = view.puntoMasCercano(&view.col1);
    QCOMPARE_EXACT(got.x, nearest.x);
    QCOMPARE_EXACT(got.y, nearest.y);
    QCOMPARE_EXACT(got.z, nearest.z);
}

void TestCollisions::centreInsideABoxCollides() {
    SceneProbe view;
    // With the centre inside the box the nearest point is the centre itself, at distance 0, so
    // even this tiny radius has to collide.
    view.esf_cuad.r = 0.01f;
    view.esf_cuad.centro = xyz(-18, 8, 14);
    QVERIFY(view.colisionCajaEsfera(&view.col1));

    // Through the whole check: a box inside the world, a centre inside the box.
    view.col2 = {{-2, 8, -2}, {2, 12, 2}};
    // The sphere must enclose the box or the box test would be skipped: a corner is 2 away on each
    // axis, about 3.46 in all, within 3.5.
    view.esf_col2 = {{0, 10, 0}, 3.5f};
    view.p = xyz(5, 10, 5);
    view.esf_cuad.centro = xyz(0.5, 10, -0.5);
    view.detectaChoques();
    QCOMPARE(view.esf_cuad.centro.x, 5.0);
    QCOMPARE(view.esf_cuad.centro.y, 10.0);
    QCOMPARE(view.esf_cuad.centro.z, 5.0);
}

void TestCollisions::boxIsTestedOnlyWithinItsSphere() {
    // (-9, 8, 12) is 7 from box 1 and rejected while sphere 1 reaches it. Shrunk so it no
    // longer encloses its box, the sphere stops the box test from running at all.
    SceneProbe view;
    view.esf_col1.r = 0.5f;
    QCOMPARE(outcome(view, xyz(-9, 8, 12)), QString("accepted"));
}

void TestCollisions::obstacleTwoIsNotExaminedAfterSphereOne() {
    // (-8, 8, 12) is within sphere 1's reach but clear of box 1. Box 2 is moved onto it.
    const XYZ proposal = xyz(-8, 8, 12);
    SceneProbe view;
    view.col2 = {{-9, 7, 11}, {-7, 9, 13}};
    view.esf_col2 = {proposal, 2};
    view.esf_cuad.centro = proposal;
    // The parts are checked alone first: sphere 1 is reached, box 1 is not, box 2 is. So
    // "accepted" below can only mean that obstacle 2 was not looked at.
    QVERIFY(view.colisionConEsfera(&view.esf_col1));
    QVERIFY(!view.colisionCajaEsfera(&view.col1));
    QVERIFY(view.colisionCajaEsfera(&view.col2));
    QCOMPARE(outcome(view, proposal), QString("accepted"));

    // With sphere 1 out of reach, obstacle 2 is examined and rejects the same move.
    view.esf_col1.centro = xyz(1000, 1000, 1000);
    QCOMPARE(outcome(view, proposal), QString("rejected"));
}

void TestCollisions::ray_data() {
    QTest::addColumn<XYZ>("centre");
    QTest::addColumn<XYZ>("origin");
    QTest::addColumn<XYZ>("dir");
    QTest::addColumn<bool>("hit");
    // Quadcopter sphere radius 7.5 throughout.
    const XYZ o = xyz(0, 0, 0);
    QTest::newRow("through") << o << xyz(0, 0, 10) << xyz(0, 0, -1) << true;
    // The ray counts as a whole line: a sphere behind the origin is hit too.
    QTest::newRow("sphere behind the origin") << o << xyz(0, 0, 10) << xyz(0, 0, 1) << true;
    // The line passes exactly 7.5 from the centre. Touching is a miss here, as it is for spheres
    // and boxes.
    QTest::newRow("grazing, disc = 0") << o << xyz(7.5, 0, 10) << xyz(0, 0, -1) << false;
    QTest::newRow("just inside the graze") << o << xyz(7.4, 0, 10) << xyz(0, 0, -1) << true;
    QTest::newRow("clear miss") << o << xyz(10, 0, 10) << xyz(0, 0, -1) << false;
    QTest::newRow("origin at the centre") << o << o << xyz(1, 0, 0) << true;
    QTest::newRow("origin at the centre, no direction") << o << o << xyz(0, 0, 0) << true;
    // 7 from the centre: a hit for a unit direction, a miss when the direction is halved.
    QTest::newRow("unit direction") << o << xyz(7, 0, 10) << xyz(0, 0, -1) << true;
    // With dir taken to be of unit length, b*b - 4c is 400 - 371 = 29 in the row above, but 100 -
    // 371 once dir is halved. Callers therefore have to normalise dir to get a true answer.
    QTest::newRow("direction not normalised") << o << xyz(7, 0, 10) << xyz(0, 0, -0.5) << false;
    QTest::newRow("off the origin") << xyz(5, 10, -3) << xyz(5, 17, 7) << xyz(0, 0, -1) << true;
    QTest::newRow("off the origin, grazing")
        << xyz(5, 10, -3) << xyz(5, 17.5, 7) << xyz(0, 0, -1) << false;
    // Finite rays whose terms overflow float: the line passes some 18 from the centre.
    const XYZ start = xyz(0, 10, 0), p0 = xyz(10, 10, 25);
    // b is about 2 * 35 * 3e38, beyond float's range; an infinite b*b would outweigh c and turn
    // this miss into a hit.
    QTest::newRow("huge ray, b overflows") << start << p0 << xyz(3e38, 3e38, 3e38) << false;
    QTest::newRow("huge ray, b squared overflows") << start << p0 << xyz(1e19, 1e19, 1e19) << false;
    QTest::newRow("huge ray, the other way") << start << p0 << xyz(-3e38, -3e38, -3e38) << false;
}

void TestCollisions::ray() {
    QFETCH(XYZ, centre);
    QFETCH(XYZ, origin);
    QFETCH(XYZ, dir);
    QFETCH(bool, hit);
    SceneProbe view;
    view.esf_cuad.centro = centre;
    view.rayo.p0 = origin;
    view.rayo.dir = dir;
    QCOMPARE(view.colisionEsferaRayo(), hit);
}

// The view is a widget, and a widget needs an application object before it is constructed.
QTEST_MAIN(TestCollisions)
#include "tst_collisions.moc"
