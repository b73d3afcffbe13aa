// tst_meshes - the cube and cylinder meshes: what the builders write and what the drawers send.
#include "drawprobe.h"
#include "glrecorder.h"

#include <cmath>
#include <cstring>

using glrec::call;
using glrec::e;

namespace {

// Each component of a unit vector along the cube's diagonal, 1 / sqrt(3) to five decimals.
// cubeRows compares with ==, so this has to be the very float that the builder writes; a more
// precise constant would fail.
const float kDiag = 0.57735f;

// The cube's faces, each counter-clockwise seen from outside.
const int kCaras[6][4] = {{5, 6, 2, 1}, {1, 2, 3, 0}, {0, 3, 7, 4},
                          {4, 7, 6, 5}, {0, 4, 5, 1}, {2, 6, 7, 3}};

// Corners of the unit cube by row, as the builder numbers them.
const float kUnitCorners[8][3] = {{1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0},
                                  {1, 1, 0}, {1, 1, 1}, {0, 1, 1}, {0, 1, 0}};

// Rows that say which row they are, so a recording shows which rows were sent and in what order.
struct IndexedMesh {
    // Row i is (i, 10 + i, 20 + i) here and (100 + i, 110 + i, 120 + i) in n. Vertex values end at
    // 59 and normal values begin at 100, so one sent in place of the other cannot match. The
    // largest strip, of 10 segments, needs 20 vertex rows and 10 normal rows.
    float v[40][3];
    float n[20][3];
    IndexedMesh() {
        for (int i = 0; i < 40; ++i) {
            v[i][0] = float(i);
            v[i][1] = 10.0f + i;
            v[i][2] = 20.0f + i;
        }
        for (int i = 0; i < 20; ++i) {
            n[i][0] = 100.0f + i;
            n[i][1] = 110.0f + i;
            n[i][2] = 120.0f + i;
        }
    }
};

// The material calls expected before the geometry. Recordings are compared as ordered lists, so
// ambient has to stay first here.
std::vector<std::string> material(const float ambient[4]) {
    const float specular[4] = {1, 1, 1, 1};
    const float shininess = 100;
    return {call("glMaterialfv",
                 {e(GL_FRONT), e(GL_AMBIENT), ambient[0], ambient[1], ambient[2], ambient[3]}),
            call("glMaterialfv",
                 {e(GL_FRONT), e(GL_SPECULAR), specular[0], specular[1], specular[2], specular[3]}),
            call("glMaterialfv", {e(GL_FRONT), e(GL_SHININESS), shininess})};
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name ending in _data. The
// builder tests pass arrays of their own rather than the view's meshes.
class TestMeshes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cubeRows_data();
    void cubeRows();
    void cubeFacesFaceOutwards();
    void cylinderRows_data();
    void cylinderRows();
    void cylinderWithoutSegmentsWritesNothing_data();
    void cylinderWithoutSegmentsWritesNothing();
    void sceneMeshesBuiltAtConstruction();
    void cubeSendsOneNormalPerFace();
    void cylinderStrip_data();
    void cylinderStrip();
    void cleanupTestCase();

private:
    DrawProbe* view = nullptr;
};

void TestMeshes::initTestCase() {
    view = new DrawProbe;
    QVERIFY(view->bringUp());
}

void TestMeshes::cleanupTestCase() {
    delete view;
}

void TestMeshes::cubeRows_data() {
    QTest::addColumn<float>("l");
    QTest::newRow("unit cube") << 1.0f;
    QTest::newRow("edge 2.5") << 2.5f;
    QTest::newRow("edge 0.3") << 0.3f;
}

void TestMeshes::cubeRows() {
    QFETCH(float, l);
    float v[8][3], n[8][3];
    view->crea_cubo(v, n, l);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) {
            // One flag decides both rows: corner 1 is (1, 0, 1), so at edge 2.5 its vertex is
            // (2.5, 0, 2.5) and its normal (kDiag, -kDiag, kDiag).
            const bool high = kUnitCorners[i][k] == 1;
            QVERIFY2(v[i][k] == (high ? l : 0.0f), qPrintable(QString("vertex %1").arg(i)));
            // Every normal points from the centre through its corner, whatever the edge.
            QVERIFY2(n[i][k] == (high ? kDiag : -kDiag), qPrintable(QString("normal %1").arg(i)));
        }
}

// The cross product of two successive edges points to the side from which the corners run
// counter-clockwise. Face 0 starts with corners 5, 6 and 2: edges (-1, 0, 0) and (0, -1, 0) give
// (0, 0, 1), and its centroid lies 0.5 from the centre along +z, so the dot product is 0.5.
void TestMeshes::cubeFacesFaceOutwards() {
    float v[8][3], n[8][3];
    view->crea_cubo(v, n, 1);
    for (const auto& cara : kCaras) {
        const float* a = v[cara[0]];
        const float* b = v[cara[1]];
        const float* c = v[cara[2]];
        const QVector3D normal =
            QVector3D::crossProduct(QVector3D(b[0] - a[0], b[1] - a[1], b[2] - a[2]),
                                    QVector3D(c[0] - b[0], c[1] - b[1], c[2] - b[2]));
        QVector3D centroid;
        for (int k : cara)
            centroid += QVector3D(v[k][0], v[k][1], v[k][2]) / 4;
        QVERIFY(QVector3D::dotProduct(normal, centroid - QVector3D(0.5f, 0.5f, 0.5f)) > 0);
    }
}

void TestMeshes::cylinderRows_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<float>("r");
    QTest::addColumn<float>("l");
    QTest::newRow("scene cylinder") << 10 << 1.0f << 10.0f;
    QTest::newRow("three segments") << 3 << 2.0f << 4.0f;
    QTest::newRow("thin and fine") << 36 << 0.5f << 1.0f;
}

void TestMeshes::cylinderRows() {
    QFETCH(int, n);
    QFETCH(float, r);
    QFETCH(float, l);
    // Room beyond the rows the builder owns, to catch writes past them.
    float v[80][3], normal[40][3];
    // Four 0x7f bytes make a float near 3.4e38: finite, so == works on it, and far from any
    // coordinate of these cylinders. The fill and the sentinel have to come before the builder
    // runs.
    std::memset(v, 0x7f, sizeof v);
    std::memset(normal, 0x7f, sizeof normal);
    const float sentinel = v[0][0];
    view->crea_cilindro(v, normal, n, r, l);

    // The division is done in double and then rounded to float, and the angle below is a float
    // product. The exact comparisons hold only while the builder's rounding gives the same floats.
    const float alfa = float(6.283185308 / n);
    for (int i = 0; i < n; ++i) {
        const QString row = QString("row %1").arg(i);
        // Single-precision angle and trigonometry.
        const float ang = float(i) * alfa;
        QVERIFY2(normal[i][0] == std::cos(ang), qPrintable(row));
        QVERIFY2(normal[i][1] == 0.0f, qPrintable(row));
        QVERIFY2(normal[i][2] == std::sin(ang), qPrintable(row));
        // From +x toward +z, a full turn in n steps.
        const double turn = std::atan2(normal[i][2], normal[i][0]) - i * 2 * M_PI / n;
        // atan2 stops at half a turn, so later rows differ from the expected angle by a full turn.
        // With n = 10 and i = 7 it gives -1.885 where 4.398 is expected; remainder folds the
        // difference of -6.283 to about 0.
        QVERIFY2(std::fabs(std::remainder(turn, 2 * M_PI)) < 1e-5, qPrintable(row));
        // Vertices alternate bottom, top: row 2i at -l/2 and row 2i + 1 at l/2, both in the
        // direction of normal i. That is the order in which a quad strip takes them.
        const float bottom[3] = {normal[i][0] * r, -l * 0.5f, normal[i][2] * r};
        const float top[3] = {normal[i][0] * r, l * 0.5f, normal[i][2] * r};
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(v[2 * i][k] == bottom[k], qPrintable(row));
            QVERIFY2(v[2 * i + 1][k] == top[k], qPrintable(row));
        }
    }
    for (int i = 2 * n; i < 80; ++i)
        QVERIFY2(v[i][0] == sentinel, "vertex written past 2n rows");
    for (int i = n; i < 40; ++i)
        QVERIFY2(normal[i][0] == sentinel, "normal written past n rows");

    // The checks above take positions from the builder's own normals; these are plain numbers.
    // memcmp tells 0 from -0, so z has to be +0 in both rows. Row 5 is half a turn, where the
    // float sine is not exactly 0, hence the tolerance.
    if (n == 10 && r == 1 && l == 10) {
        const float first[2][3] = {{1, -5, 0}, {1, 5, 0}};
        QCOMPARE(std::memcmp(v, first, sizeof first), 0);
        QCOMPARE(normal[0][0], 1.0f);
        QCOMPARE(normal[0][2], 0.0f);
        QVERIFY(std::fabs(normal[5][0] + 1) < 1e-6f && std::fabs(normal[5][2]) < 1e-6f);
    }
}

void TestMeshes::cylinderWithoutSegmentsWritesNothing_data() {
    QTest::addColumn<int>("n");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -3;
}

// No row may change for a count of zero or less. The arrays are filled with a known pattern and
// copied first, so that memcmp sees a change in any byte.
void TestMeshes::cylinderWithoutSegmentsWritesNothing() {
    QFETCH(int, n);
    float v[4][3], normal[2][3], v0[4][3], normal0[2][3];
    std::memset(v, 0x5a, sizeof v);
    std::memset(normal, 0x5a, sizeof normal);
    std::memcpy(v0, v, sizeof v);
    std::memcpy(normal0, normal, sizeof normal);
    view->crea_cilindro(v, normal, n, 1, 10);
    QCOMPARE(std::memcmp(v, v0, sizeof v), 0);
    QCOMPARE(std::memcmp(normal, normal0, sizeof normal), 0);
}

void TestMeshes::sceneMeshesBuiltAtConstruction() {
    // Known rows of the scene's own meshes: a cylinder of 10 segments, radius 1 and length 10,
    // and the unit cube. Wrong builder arguments show in these rows.
    DrawProbe fresh;
    // Rows 2 and 3 are one step of 36 degrees round: cosine 0.809017, sine 0.587785. The literals
    // have six decimals, so the comparison allows 1e-6. bringUp() is not called on fresh, so the
    // rows have to be there from construction.
    const float cil[4][3] = {
        {1, -5, 0}, {1, 5, 0}, {0.809017f, -5, 0.587785f}, {0.809017f, 5, 0.587785f}};
    const float nCil[2][3] = {{1, 0, 0}, {0.809017f, 0, 0.587785f}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::fabs(fresh.cil[i][k] - cil[i][k]) < 1e-6f,
                     qPrintable(QString("cylinder vertex %1").arg(i)));
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::fabs(fresh.nCil[i][k] - nCil[i][k]) < 1e-6f,
                     qPrintable(QString("cylinder normal %1").arg(i)));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(fresh.cub[5][k], 1.0f);
        QCOMPARE(fresh.nCub[5][k], kDiag);
    }
}

void TestMeshes::cubeSendsOneNormalPerFace() {
    const IndexedMesh mesh;
    glrec::start();
    view->dibuja_cubo(mesh.v, mesh.n);
    const auto calls = glrec::stop();

    const float ambient[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    std::vector<std::string> expected = material(ambient);
    for (const auto& cara : kCaras) {
        expected.push_back(call("glBegin", {e(GL_QUADS)}));
        for (int esquina : cara) {
            // The face's first corner lights the whole face.
            expected.push_back(call("glNormal3fv", mesh.n[cara[0]], 3));
            expected.push_back(call("glVertex3fv", mesh.v[esquina], 3));
        }
        expected.push_back(call("glEnd"));
    }
    QCOMPARE(toQt(glrec::texts(calls)), toQt(expected));

    // Normal rows 5, 1, 0, 4, 0, 2 light faces 0 to 5; rows 3, 6 and 7 are never sent.
    const auto normals = glrec::texts(calls, {"glNormal3fv"});
    // Each number is the first corner in that face's row of kCaras. A face sends its normal four
    // times, so entry 4 * f of the filtered list is the first of face f: entry 8 belongs to face 2
    // and is row 0.
    const int faceNormal[6] = {5, 1, 0, 4, 0, 2};
    for (int f = 0; f < 6; ++f)
        QCOMPARE(QString::fromStdString(normals[4 * f]),
                 QString::fromStdString(call("glNormal3fv", mesh.n[faceNormal[f]], 3)));
    for (int unused : {3, 6, 7})
        for (const std::string& t : normals)
            QVERIFY(t != call("glNormal3fv", mesh.n[unused], 3));
}

void TestMeshes::cylinderStrip_data() {
    QTest::addColumn<int>("m");
    // A strip of m segments sends m + 1 rim pairs, so 2 * (m + 1) vertices: 22 for 10 segments.
    QTest::addColumn<int>("vertices");
    QTest::newRow("scene cylinder, 10 segments") << 10 << 22;
    QTest::newRow("one segment covers nothing") << 1 << 4;
    QTest::newRow("three segments") << 3 << 8;
}

void TestMeshes::cylinderStrip() {
    QFETCH(int, m);
    QFETCH(int, vertices);
    const IndexedMesh mesh;
    glrec::start();
    view->dibuja_cilindro(mesh.v, mesh.n, m);
    const auto calls = glrec::stop();

    const float ambient[4] = {0.0f, 0.5451f, 0.0f, 1.0f};
    std::vector<std::string> expected = material(ambient);
    expected.push_back(call("glBegin", {e(GL_QUAD_STRIP)}));
    // Each segment's rim pair, then the first pair again to close the tube.
    for (int i = 0; i <= m; ++i) {
        // The remainder brings the last round back to segment 0. With m = 3 the segments are 0, 1,
        // 2, 0 and the vertex rows 0 to 5, then 0 and 1; rows 6 and 7 would lie past a mesh of
        // that size.
        const int seg = i % m;
        expected.push_back(call("glNormal3fv", mesh.n[seg], 3));
        expected.push_back(call("glVertex3fv", mesh.v[2 * seg], 3));
        expected.push_back(call("glNormal3fv", mesh.n[seg], 3));
        expected.push_back(call("glVertex3fv", mesh.v[2 * seg + 1], 3));
    }
    expected.push_back(call("glEnd"));
    QCOMPARE(toQt(glrec::texts(calls)), toQt(expected));
    QCOMPARE(int(glrec::texts(calls, {"glVertex3fv"}).size()), vertices);
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
}

QTEST_MAIN(TestMeshes)
#include "tst_meshes.moc"
