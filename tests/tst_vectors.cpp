// tst_vectors - the scene view's vector helpers: double arithmetic, one rounding to float.
#include "exactcompare.h"
#include "sceneprobe.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(XYZ)

class TestVectors : public QObject {
    Q_OBJECT

private slots:
    void crossProduct_data();
    void crossProduct();
    void dotProduct_data();
    void dotProduct();
    void normalize_data();
    void normalize();
    void distance_data();
    void distance();

private:
    SceneProbe view; // the helpers read no state; one view serves every case
};

static XYZ xyz(double x, double y, double z) {
    return XYZ{x, y, z};
}

void TestVectors::crossProduct_data() {
    QTest::addColumn<XYZ>("u");
    QTest::addColumn<XYZ>("v");
    QTest::addColumn<XYZ>("expected");
    QTest::newRow("x cross y") << xyz(1, 0, 0) << xyz(0, 1, 0) << xyz(0, 0, 1);
    QTest::newRow("z cross x") << xyz(0, 0, 1) << xyz(1, 0, 0) << xyz(0, 1, 0);
    QTest::newRow("y cross z") << xyz(0, 1, 0) << xyz(0, 0, 1) << xyz(1, 0, 0);
    QTest::newRow("y cross x is -z") << xyz(0, 1, 0) << xyz(1, 0, 0) << xyz(0, 0, -1);
    QTest::newRow("with itself") << xyz(2, -3, 5) << xyz(2, -3, 5) << xyz(0, 0, 0);
    QTest::newRow("view direction cross up") << xyz(0, -20, -50) << xyz(0, 1, 0) << xyz(50, 0, 0);
    QTest::newRow("general") << xyz(1, 2, 3) << xyz(4, 5, 6) << xyz(-3, 6, -3);
}

void TestVectors::crossProduct() {
    QFETCH(XYZ, u);
    QFETCH(XYZ, v);
    QFETCH(XYZ, expected);
    XYZ rs = {9, 9, 9};
    view.CROSSPROD(u, v, &rs);
    QCOMPARE_EXACT(rs.x, expected.x);
    QCOMPARE_EXACT(rs.y, expected.y);
    QCOMPARE_EXACT(rs.z, expected.z);

    // The result may overwrite an input: the inputs are copies.
    XYZ a = u;
    view.CROSSPROD(a, v, &a);
    QCOMPARE_EXACT(a.x, expected.x);
    QCOMPARE_EXACT(a.y, expected.y);
    QCOMPARE_EXACT(a.z, expected.z);
}

void TestVectors::dotProduct_data() {
    QTest::addColumn<XYZ>("u");
    QTest::addColumn<XYZ>("v");
    QTest::addColumn<float>("expected");
    QTest::newRow("exact") << xyz(1, 2, 3) << xyz(4, 5, 6) << 32.0f;
    // Rounded once at the end: the float nearest 0.1, not the double 0.1.
    QTest::newRow("0.1 rounds to float") << xyz(0.1, 0, 0) << xyz(1, 0, 0) << 0.1f;
    // In float, 1e8 + 1 is 1e8 and the sum would be 0.
    QTest::newRow("summed in double") << xyz(1e8, 1, -1e8) << xyz(1, 1, 1) << 1.0f;
    // (x + y) + z: 1 + 1e17 is 1e17 in double, so the 1 is lost; x + (y + z) would keep it.
    QTest::newRow("summed x, y, then z") << xyz(1, 1e17, -1e17) << xyz(1, 1, 1) << 0.0f;
    QTest::newRow("perpendicular") << xyz(0, -20, -50) << xyz(1, 0, 0) << 0.0f;
}

void TestVectors::dotProduct() {
    QFETCH(XYZ, u);
    QFETCH(XYZ, v);
    QFETCH(float, expected);
    QCOMPARE_EXACT(view.DOTPROD(u, v), expected);
}

void TestVectors::normalize_data() {
    QTest::addColumn<XYZ>("v");
    QTest::addColumn<XYZ>("expected");
    QTest::newRow("zero stays zero") << xyz(0, 0, 0) << xyz(0, 0, 0);
    QTest::newRow("3-4-5") << xyz(3, 4, 0) << xyz(0.6, 0.8, 0);
    QTest::newRow("negative z") << xyz(0, 0, -2) << xyz(0, 0, -1);
    QTest::newRow("view direction cross up") << xyz(50, 0, 0) << xyz(1, 0, 0);
    // The length rounds to float 0; dividing by it would give infinities.
    QTest::newRow("length below float range") << xyz(1e-50, 0, 0) << xyz(0, 0, 0);
    QTest::newRow("tiny, all axes") << xyz(-1e-46, 1e-46, 1e-46) << xyz(0, 0, 0);
    // Divided by the float-rounded length, so unit length holds only to float accuracy.
    QTest::newRow("0.1 over float 0.1") << xyz(0.1, 0, 0) << xyz(0.1 / double(0.1f), 0, 0);
    const double len2 = double(float(std::sqrt(2.0)));
    QTest::newRow("diagonal") << xyz(1, -1, 0) << xyz(1 / len2, -1 / len2, 0);
}

void TestVectors::normalize() {
    QFETCH(XYZ, v);
    QFETCH(XYZ, expected);
    view.Normalize(&v);
    QCOMPARE_EXACT(v.x, expected.x);
    QCOMPARE_EXACT(v.y, expected.y);
    QCOMPARE_EXACT(v.z, expected.z);
}

void TestVectors::distance_data() {
    QTest::addColumn<XYZ>("p1");
    QTest::addColumn<XYZ>("p2");
    QTest::addColumn<float>("expected");
    QTest::newRow("same point") << xyz(4, -7, 2.5) << xyz(4, -7, 2.5) << 0.0f;
    QTest::newRow("1-2-2") << xyz(0, 0, 0) << xyz(1, 2, 2) << 3.0f;
    QTest::newRow("0.1 rounds to float") << xyz(0.1, 0, 0) << xyz(0, 0, 0) << 0.1f;
    // Squares of these overflow or underflow a float; in double they do not.
    QTest::newRow("large") << xyz(1e20, 0, 0) << xyz(0, 0, 0) << 1e20f;
    QTest::newRow("small") << xyz(0, 1e-25, 0) << xyz(0, 0, 0) << 1e-25f;
    // In float the two coordinates would be the same number.
    QTest::newRow("difference in double") << xyz(16777217, 0, 0) << xyz(16777216, 0, 0) << 1.0f;
}

void TestVectors::distance() {
    QFETCH(XYZ, p1);
    QFETCH(XYZ, p2);
    QFETCH(float, expected);
    QCOMPARE_EXACT(view.norma(p1, p2), expected);
    QCOMPARE_EXACT(view.norma(p2, p1), expected);
}

QTEST_MAIN(TestVectors)
#include "tst_vectors.moc"
