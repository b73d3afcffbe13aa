// tst_model - the quadcopter model and the world: what each drawer sends, where its pieces land,
// that it leaves the matrix stack as it found it, and what the finished frame shows.
#include "drawprobe.h"
#include "glrecorder.h"

#include <QImage>
#include <QMatrix4x4>

#include <cmath>
#include <functional>

using glrec::call;
using glrec::e;

namespace {

const int kCaras[6][4] = {{5, 6, 2, 1}, {1, 2, 3, 0}, {0, 3, 7, 4},
                          {4, 7, 6, 5}, {0, 4, 5, 1}, {2, 6, 7, 3}};

// The blade: corners and per-corner normals.
const float kAspaV[8][3] = {{0, 0, 0},    {2, 0.5f, -1}, {4, 0, 0},    {2, 0.5f, 1},
                            {0, 0.5f, 0}, {2, 1, -1},    {4, 0.5f, 0}, {2, 1, 1}};
// Unit vectors, to four decimals. Row i + 4 is row i with y negated: row 0 leans down, row 4 up.
const float kAspaN[8][3] = {{-0.7607f, -0.6491f, 0}, {0, -0.7352f, -0.6778f},
                            {0.7607f, -0.6491f, 0},  {0, -0.7352f, 0.6778f},
                            {-0.7607f, 0.6491f, 0},  {0, 0.7352f, -0.6778f},
                            {0.7607f, 0.6491f, 0},   {0, 0.7352f, 0.6778f}};

const float kBlue[4] = {0, 0, 1, 1};
const float kRed[4] = {1, 0, 0, 1};

// Material in the order the model and the floor set it: specular, shininess, ambient.
std::vector<std::string> material(const float ambient[4]) {
    return {call("glMaterialfv", {e(GL_FRONT), e(GL_SPECULAR), 1, 1, 1, 1}),
            call("glMaterialfv", {e(GL_FRONT), e(GL_SHININESS), 100}),
            call("glMaterialfv",
                 {e(GL_FRONT), e(GL_AMBIENT), ambient[0], ambient[1], ambient[2], ambient[3]})};
}

// A point in a primitive's local frame, carried by the modelview captured at its glBegin.
QVector3D place(const glrec::Call& c, const QVector3D& local) {
    // data() stores by columns, as GL does, so the captured values go in unchanged; the
    // constructor that takes an array would read them as rows. Taking the non-const pointer also
    // makes Qt treat the matrix as a general one, so that map() does not go on as if it were the
    // identity.
    QMatrix4x4 m;
    std::copy(c.matrix.begin(), c.matrix.end(), m.data());
    return m.map(local);
}

// mapVector uses only the rotation and scale part, so a direction such as a cylinder's radius is
// not shifted by the translation.
QVector3D placeDir(const glrec::Call& c, const QVector3D& local) {
    QMatrix4x4 m;
    std::copy(c.matrix.begin(), c.matrix.end(), m.data());
    return m.mapVector(local);
}

// The recorded glBegin calls of one mode, in drawing order. Mode 0 selects the glCallList calls,
// which draw the sphere; GL_POINTS is 0 too, so points would be listed with them. The pointers
// lead into calls, which has to outlive the result unchanged.
std::vector<const glrec::Call*> begins(const std::vector<glrec::Call>& calls, GLenum mode) {
    std::vector<const glrec::Call*> out;
    for (const glrec::Call& c : calls)
        if ((c.name == "glBegin" && c.arg(0) == mode) || (mode == 0 && c.name == "glCallList"))
            out.push_back(&c);
    return out;
}

bool near3(const QVector3D& a, const QVector3D& b, float tol = 1e-4f) {
    return (a - b).length() < tol;
}

QString show(const QVector3D& v) {
    return QString("(%1, %2, %3)").arg(v.x()).arg(v.y()).arg(v.z());
}

// What a painted frame left in the back buffer, and the matrices it was drawn with.
struct Frame {
    QImage image; // GL's rows: row 0 is the bottom
    QMatrix4x4 projection, modelview;
    int width = 0, height = 0;

    // World to eye to clip space; map() also divides by w, which gives -1 to 1 across the
    // viewport. In a view 400 wide, x = 0.5 lands on column 300. y is not flipped, because row 0
    // of the image is the bottom. The modelview is read at the end of the frame, so this holds
    // only while the drawers restore the matrix they were given.
    QPoint at(const QVector3D& world) const {
        const QVector3D ndc = projection.map(modelview.map(world));
        return QPoint(int((ndc.x() + 1) / 2 * width), int((ndc.y() + 1) / 2 * height));
    }
    QColor pixel(QPoint p) const { return image.pixelColor(p); }
    // Pixels in a square around p that satisfy the test.
    int count(QPoint p, int half, const std::function<bool(QColor)>& test) const {
        // The square has 2 * half + 1 pixels a side: 61 by 61 for half = 30. Parts outside the
        // image are not counted, so a point far out of view gives 0.
        int n = 0;
        for (int y = p.y() - half; y <= p.y() + half; ++y)
            for (int x = p.x() - half; x <= p.x() + half; ++x)
                if (image.rect().contains(x, y) && test(image.pixelColor(x, y)))
                    ++n;
        return n;
    }
};

// Paints one frame and reads it in a hook that runs just before the buffers are swapped, since the
// back buffer's contents are undefined after a swap. If the hook does not run, the image stays
// null.
Frame paintFrame(DrawProbe& view) {
    Frame f;
    glrec::setBeforeSwap([&f] {
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        f.width = vp[2];
        f.height = vp[3];
        f.image = QImage(f.width, f.height, QImage::Format_RGBA8888);
        glReadBuffer(GL_BACK);
        // RGBA rows are 4 * width bytes, which is also how QImage lays out this format, so the
        // read fills bits() without gaps.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.image.bits());
        glGetFloatv(GL_PROJECTION_MATRIX, f.projection.data());
        glGetFloatv(GL_MODELVIEW_MATRIX, f.modelview.data());
    });
    view.updateGL();
    // The hook holds a reference to f, so it has to go before the function returns; a later swap
    // would write to a dead frame.
    glrec::setBeforeSwap({});
    return f;
}

// Blue has to lead both other channels by more than 127. The floor's ambient colour, about (70,
// 130, 180), leads red by only 110 and so does not pass.
bool isBlue(QColor c) {
    return c.blue() - c.red() > 127 && c.blue() - c.green() > 127;
}
bool isRed(QColor c) {
    return c.red() - c.blue() > 127 && c.red() - c.green() > 127;
}

using Draw = std::function<void(DrawProbe&)>;

} // namespace

// Lets QTest carry a Draw in a data column. The macro specialises a template of Qt's, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Draw)

class TestModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before every test function and every data row, so a test may change the
    // scene without putting it back.
    void init();
    void cleanupTestCase();

    void blade();
    void propeller();
    void frameAndPosts();
    void sphereColour_data();
    void sphereColour();
    void quadcopterAtRest();
    void propellersSpinOpposite();
    void attitude();
    void world_data();
    void world();
    void lineWidthIsLeftAtThree();
    void matrixBalance_data();
    void matrixBalance();

    void frameShowsBlueSphereBeforeTheWall();
    void frameShowsRedSphereWhileRayPassesThrough();
    void frameShowsNoRayWhileCarried();

private:
    DrawProbe* view = nullptr;
};

void TestModel::initTestCase() {
    view = new DrawProbe;
    QVERIFY(view->bringUp());
}

// Every test starts from the scene's defaults, with the context current and an identity
// modelview, so captured matrices are model-to-world.
void TestModel::init() {
    view->p = {0, 10, 0};
    // The sphere's centre is set apart from p, so a reset of p alone would leave it behind; p has
    // to be assigned first.
    view->esf_cuad.centro = view->p;
    view->ang_x = view->ang_y = view->ang_z = view->ang_aspas = 0;
    view->rayo.p0 = {10, 10, 25};
    view->rayo.dir = {-0.33333, -0.33333, -0.33333};
    view->control = false;
    view->col1 = {{-20, 0, 12}, {-16, 16, 16}};
    view->col2 = {{16, 0, -6}, {20, 10, 16}};
    view->estereo = false;
    // The matrix calls below act on the current context, so this comes first. glLoadIdentity
    // clears what a painted frame or matrixBalance left on the modelview.
    view->makeCurrent();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void TestModel::cleanupTestCase() {
    delete view;
}

void TestModel::blade() {
    glrec::start();
    view->dibujaAspa();
    const auto calls = glrec::stop();

    const float grey[4] = {0.41176f, 0.41176f, 0.41176f, 1};
    std::vector<std::string> expected = material(grey);
    for (const auto& cara : kCaras) {
        expected.push_back(call("glBegin", {e(GL_QUADS)}));
        for (int k : cara) {
            expected.push_back(call("glNormal3fv", kAspaN[k], 3));
            expected.push_back(call("glVertex3fv", kAspaV[k], 3));
        }
        expected.push_back(call("glEnd"));
    }
    QCOMPARE(toQt(glrec::texts(calls)), toQt(expected));

    // The bottom face carries the normals of its own corners, rows 1, 2, 3, 0.
    const auto normals = glrec::texts(calls, {"glNormal3fv"});
    const int bottom[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromStdString(normals[4 + i]),
                 QString::fromStdString(call("glNormal3fv", kAspaN[bottom[i]], 3)));

    // The blade is closed and every face is wound counter-clockwise seen from outside.
    const QVector3D centre(2, 0.5f, 0);
    for (const auto& cara : kCaras) {
        QVector3D c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = QVector3D(kAspaV[cara[i]][0], kAspaV[cara[i]][1], kAspaV[cara[i]][2]);
        // The bottom and top are not flat: the corners of face 1 are at heights 0.5, 0, 0.5, 0.
        // Its first three give (-1, -4, 0), and its mean lies (0, -0.25, 0) from the centre, so
        // the dot product is 1.
        const QVector3D n = QVector3D::crossProduct(c[1] - c[0], c[2] - c[1]);
        QVERIFY(QVector3D::dotProduct(n, (c[0] + c[1] + c[2] + c[3]) / 4 - centre) > 0);
    }
}

void TestModel::propeller() {
    glrec::start();
    view->dibujaHelice();
    const auto calls = glrec::stop();

    const auto placement = glrec::texts(calls, {"glPushMatrix", "glRotatef", "glPopMatrix"});
    std::vector<std::string> expected;
    // Each blade is turned between its own push and pop, so the angles are measured from the hub's
    // frame and do not add up. The filter leaves out the calls that draw the blades.
    for (float angle : {45.0f, 135.0f, -45.0f, -135.0f}) {
        expected.push_back(call("glPushMatrix"));
        expected.push_back(call("glRotatef", {angle, 0, 1, 0}));
        expected.push_back(call("glPopMatrix"));
    }
    QCOMPARE(toQt(placement), toQt(expected));

    // Before any spin the outer tips lie on the diagonals, 4 from the hub.
    const auto quads = begins(calls, GL_QUADS);
    QCOMPARE(int(quads.size()), 24);
    // A positive turn about y takes +x toward -z: at 45 degrees the tip (4, 0, 0) goes to (2.83,
    // 0, -2.83).
    const float d = 4 * std::cos(float(M_PI) / 4);
    const QVector3D tips[4] = {{d, 0, -d}, {-d, 0, -d}, {d, 0, d}, {-d, 0, d}};
    for (int b = 0; b < 4; ++b) {
        const QVector3D tip = place(*quads[6 * b], {4, 0, 0});
        QVERIFY2(near3(tip, tips[b]),
                 qPrintable(QString("blade %1 tip at %2").arg(b).arg(show(tip))));
    }
}

void TestModel::frameAndPosts() {
    glrec::start();
    view->dibujaBase();
    const auto calls = glrec::stop();

    // Each cylinder, by the ends of its axis and its radius in the model frame.
    struct Piece {
        QVector3D a, b;
    };
    const Piece pieces[8] = {{{-5, 0, 5}, {5, 0, 5}},     {{-5, 0, -5}, {5, 0, -5}},
                             {{5, 0, -5}, {5, 0, 5}},     {{-5, 0, -5}, {-5, 0, 5}},
                             {{5, -1, 5}, {5, 2, 5}},     {{5, -1, -5}, {5, 2, -5}},
                             {{-5, -1, -5}, {-5, 2, -5}}, {{-5, -1, 5}, {-5, 2, 5}}};
    const auto strips = begins(calls, GL_QUAD_STRIP);
    QCOMPARE(int(strips.size()), 8);
    for (int i = 0; i < 8; ++i) {
        // The cylinder mesh runs from y = -5 to 5 about its own origin, so these two points are
        // the ends of its axis.
        const QVector3D lo = place(*strips[i], {0, -5, 0});
        const QVector3D hi = place(*strips[i], {0, 5, 0});
        const bool same = near3(lo, pieces[i].a) && near3(hi, pieces[i].b);
        const bool swapped = near3(lo, pieces[i].b) && near3(hi, pieces[i].a);
        QVERIFY2(same || swapped,
                 qPrintable(QString("piece %1 from %2 to %3").arg(i).arg(show(lo)).arg(show(hi))));
        // The radius stays 1 whichever way the piece is laid.
        const QVector3D axis = (hi - lo).normalized();
        for (const QVector3D& radial : {QVector3D(1, 0, 0), QVector3D(0, 0, 1)}) {
            // Both radial directions have to keep length 1 and stay square to the axis. A post is
            // 3 long, so the mesh of length 10 is scaled by 0.3, and this shows that the scale
            // works along the axis alone.
            const QVector3D r = placeDir(*strips[i], radial);
            QVERIFY(std::fabs(r.length() - 1) < 1e-5f);
            QVERIFY(std::fabs(QVector3D::dotProduct(r, axis)) < 1e-5f);
        }
    }

    // The sphere comes last, at the model's origin.
    const auto spheres = begins(calls, 0);
    QCOMPARE(int(spheres.size()), 1);
    QCOMPARE(&calls.back(), spheres[0]);
    QVERIFY(near3(place(*spheres[0], {0, 0, 0}), {0, 0, 0}));
    QCOMPARE(glrec::texts(calls, {"glPushMatrix"}).size(),
             glrec::texts(calls, {"glPopMatrix"}).size());
}

void TestModel::sphereColour_data() {
    QTest::addColumn<QVector3D>("origin");
    QTest::addColumn<QVector3D>("direction");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<bool>("red");
    // The centre (0, 10, 0) lies about 17.8 from this ray, well outside the sphere's radius of 4.
    QTest::newRow("default ray passes beside")
        << QVector3D(10, 10, 25) << QVector3D(-0.33333f, -0.33333f, -0.33333f) << false << false;
    QTest::newRow("ray through the centre")
        << QVector3D(0, 10, 25) << QVector3D(0, 0, -1) << false << true;
    QTest::newRow("ray through the centre while carried")
        << QVector3D(0, 10, 25) << QVector3D(0, 0, -1) << true << true;
    QTest::newRow("ray far above") << QVector3D(0, 30, 25) << QVector3D(0, 0, -1) << false << false;
}

void TestModel::sphereColour() {
    QFETCH(QVector3D, origin);
    QFETCH(QVector3D, direction);
    QFETCH(bool, carried);
    QFETCH(bool, red);
    view->rayo.p0 = {origin.x(), origin.y(), origin.z()};
    view->rayo.dir = {direction.x(), direction.y(), direction.z()};
    view->control = carried;
    glrec::start();
    view->dibuja_esfera();
    const auto calls = glrec::stop();

    std::vector<std::string> expected = material(red ? kRed : kBlue);
    expected.push_back(call("glCallList", {double(view->slist)}));
    QCOMPARE(toQt(glrec::texts(calls)), toQt(expected));
}

void TestModel::quadcopterAtRest() {
    glrec::start();
    view->dibujo();
    const auto calls = glrec::stop();

    const auto spheres = begins(calls, 0);
    QCOMPARE(int(spheres.size()), 1);
    QVERIFY(near3(place(*spheres[0], {0, 0, 0}), {0, 10, 0}));

    // The first 96 quads are the propellers: 4 of 4 blades of 6 faces, in mounting order.
    const auto quads = begins(calls, GL_QUADS);
    const QVector3D hubs[4] = {{5, 12, 5}, {-5, 12, 5}, {-5, 12, -5}, {5, 12, -5}};
    for (int h = 0; h < 4; ++h)
        for (int b = 0; b < 4; ++b) {
            // A propeller is 24 quads and a blade 6, so propeller 2, blade 1 begins at quad 54.
            // The blade's local origin is the hub.
            const QVector3D hub = place(*quads[24 * h + 6 * b], {0, 0, 0});
            QVERIFY2(near3(hub, hubs[h]),
                     qPrintable(QString("propeller %1 at %2").arg(h).arg(show(hub))));
        }

    const auto strips = begins(calls, GL_QUAD_STRIP);
    QCOMPARE(int(strips.size()), 8);
    // Strips 4 to 7 are the posts, from 1 below the position to 2 above it: 9 to 12. min and max
    // allow either end to be up.
    for (int i = 4; i < 8; ++i) {
        const float lo = place(*strips[i], {0, -5, 0}).y();
        const float hi = place(*strips[i], {0, 5, 0}).y();
        QVERIFY(std::fabs(std::min(lo, hi) - 9) < 1e-4f &&
                std::fabs(std::max(lo, hi) - 12) < 1e-4f);
    }
}

void TestModel::propellersSpinOpposite() {
    view->ang_aspas = 30;
    glrec::start();
    view->dibujo();
    const auto calls = glrec::stop();

    // The first blade of each propeller sits at 45 degrees plus the propeller's own spin.
    const float spin[4] = {-30, 30, -30, 30};
    const auto quads = begins(calls, GL_QUADS);
    for (int h = 0; h < 4; ++h) {
        const glrec::Call& first = *quads[24 * h];
        const QVector3D dir = place(first, {4, 0, 0}) - place(first, {0, 0, 0});
        // The minus on z follows GL's sense of turning about y, +x toward -z. Propellers 0 and 2
        // turn against 1 and 3, so with 30 the first blades stand at 15 and 75 degrees, far from
        // where atan2 wraps.
        const float angle = float(std::atan2(-dir.z(), dir.x()) * 180 / M_PI);
        QVERIFY2(std::fabs(angle - (45 + spin[h])) < 1e-3f,
                 qPrintable(QString("propeller %1 at %2 degrees").arg(h).arg(angle)));
    }
}

void TestModel::attitude() {
    view->p = {0.1, 10, -2.5};
    view->ang_x = 10;
    view->ang_z = 20;
    view->ang_y = 30;
    glrec::start();
    view->dibujo();
    const auto calls = glrec::stop();

    std::vector<std::string> head;
    for (size_t i = 0; i < 5 && i < calls.size(); ++i)
        head.push_back(calls[i].text());
    QCOMPARE(toQt(head), toQt({call("glPushMatrix"), call("glTranslatef", {0.1f, 10, -2.5f}),
                               call("glRotatef", {10, 1, 0, 0}), call("glRotatef", {20, 0, 0, 1}),
                               call("glRotatef", {30, 0, 1, 0})}));

    // Turned about y first, then z, then x, in the model's own frame.
    QMatrix4x4 expected;
    expected.translate(0.1f, 10, -2.5f);
    expected.rotate(10, 1, 0, 0);
    expected.rotate(20, 0, 0, 1);
    expected.rotate(30, 0, 1, 0);
    const auto spheres = begins(calls, 0);
    QCOMPARE(int(spheres.size()), 1);
    // Both arrays go by columns. The sphere is drawn at the model's origin without a transform of
    // its own, so its matrix is the model's.
    for (int k = 0; k < 16; ++k)
        QVERIFY(std::fabs(spheres[0]->matrix[k] - expected.constData()[k]) < 1e-5f);
}

void TestModel::world_data() {
    QTest::addColumn<bool>("carried");
    QTest::addColumn<bool>("collisionBoxesMoved");
    QTest::newRow("free") << false << false;
    QTest::newRow("carried: no ray") << true << false;
    QTest::newRow("collision boxes moved: same drawing") << false << true;
}

void TestModel::world() {
    QFETCH(bool, carried);
    QFETCH(bool, collisionBoxesMoved);
    view->control = carried;
    if (collisionBoxesMoved) {
        // Boxes elsewhere, while the expected drawing below stays the same: the obstacles are
        // drawn at fixed places, not from col1 and col2.
        view->col1 = {{0, 0, 0}, {1, 1, 1}};
        view->col2 = {{-5, 2, -5}, {5, 3, 5}};
    }
    glrec::start();
    view->dibujaMundo();
    const auto calls = glrec::stop();

    // The back wall, then the two obstacles, each the unit cube placed on its minimum corner.
    struct Box {
        QVector3D min, max;
    };
    const Box boxes[3] = {
        {{-20, 0, -20}, {20, 20, -17}}, {{-20, 0, 12}, {-16, 16, 16}}, {{16, 0, -6}, {20, 10, 16}}};
    const auto quads = begins(calls, GL_QUADS);
    QCOMPARE(int(quads.size()), 18);
    for (int b = 0; b < 3; ++b)
        for (int f = 0; f < 6; ++f) {
            const glrec::Call& q = *quads[6 * b + f];
            // For a scale and a translation, two opposite corners settle the box: the back wall's
            // (0, 0, 0) goes to (-20, 0, -20) and (1, 1, 1) to (20, 20, -17), a box of 40 by 20 by
            // 3.
            QVERIFY2(near3(place(q, {0, 0, 0}), boxes[b].min) &&
                         near3(place(q, {1, 1, 1}), boxes[b].max),
                     qPrintable(QString("box %1 face %2").arg(b).arg(f)));
        }

    // After the boxes: the floor, then the ray unless the quadcopter is carried.
    auto it = std::find_if(calls.begin(), calls.end(), [&](const glrec::Call& c) {
        // quads.back() points into calls, so an address tells what comes later. The first glEnd
        // past it closes the last box face; the list below starts after that.
        return &c > quads.back() && c.name == "glEnd";
    });
    QVERIFY(it != calls.end());
    std::vector<std::string> rest;
    for (++it; it != calls.end(); ++it)
        rest.push_back(it->text());
    const float floor[4] = {0.27451f, 0.5098f, 0.70588f, 1};
    std::vector<std::string> expected = {call("glPopMatrix")}; // the last box's
    const auto floorMaterial = material(floor);
    expected.insert(expected.end(), floorMaterial.begin(), floorMaterial.end());
    const std::vector<std::string> polygon = {call("glBegin", {e(GL_POLYGON)}),
                                              call("glNormal3f", {0, 0.1f, 0}),
                                              call("glVertex3f", {20, 0, 20}),
                                              call("glVertex3f", {20, 0, -20}),
                                              call("glVertex3f", {-20, 0, -20}),
                                              call("glVertex3f", {-20, 0, 20}),
                                              call("glEnd")};
    expected.insert(expected.end(), polygon.begin(), polygon.end());
    // Two segments from the ray's origin, 20 times the direction forward and 20 times back: 10 -
    // 20 * 0.33333 = 3.3334 and 10 + 20 * 0.33333 = 16.6666.
    if (!carried) {
        // No normal and no material of its own: the floor's are still current.
        const std::vector<std::string> ray = {call("glLineWidth", {3}),
                                              call("glBegin", {e(GL_LINES)}),
                                              call("glVertex3f", {10, 10, 25}),
                                              call("glVertex3f", {3.3334f, 3.3334f, 18.3334f}),
                                              call("glEnd"),
                                              call("glBegin", {e(GL_LINES)}),
                                              call("glVertex3f", {10, 10, 25}),
                                              call("glVertex3f", {16.6666f, 16.6666f, 31.6666f}),
                                              call("glEnd")};
        expected.insert(expected.end(), ray.begin(), ray.end());
    }
    QCOMPARE(toQt(rest), toQt(expected));
}

void TestModel::lineWidthIsLeftAtThree() {
    glLineWidth(1);
    view->dibujaMundo();
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    QCOMPARE(width, 3.0f);
    // Carrying draws no ray and leaves the width alone.
    view->control = true;
    view->dibujaMundo();
    glGetFloatv(GL_LINE_WIDTH, &width);
    QCOMPARE(width, 3.0f);
}

void TestModel::matrixBalance_data() {
    QTest::addColumn<Draw>("draw");
    QTest::newRow("dibuja_cubo") << Draw([](DrawProbe& v) { v.dibuja_cubo(v.cub, v.nCub); });
    QTest::newRow("dibuja_cilindro")
        << Draw([](DrawProbe& v) { v.dibuja_cilindro(v.cil, v.nCil, 10); });
    QTest::newRow("dibujaAspa") << Draw([](DrawProbe& v) { v.dibujaAspa(); });
    QTest::newRow("dibujaHelice") << Draw([](DrawProbe& v) { v.dibujaHelice(); });
    QTest::newRow("dibujaBase") << Draw([](DrawProbe& v) { v.dibujaBase(); });
    QTest::newRow("dibuja_esfera") << Draw([](DrawProbe& v) { v.dibuja_esfera(); });
    // Angles other than zero, so that a rotation left on the stack would change the matrix.
    QTest::newRow("dibujo") << Draw([](DrawProbe& v) {
        v.ang_x = 10;
        v.ang_aspas = 30;
        v.dibujo();
    });
    QTest::newRow("dibujaMundo") << Draw([](DrawProbe& v) { v.dibujaMundo(); });
    QTest::newRow("dibujaMundo, carried") << Draw([](DrawProbe& v) {
        v.control = true;
        v.dibujaMundo();
    });
}

void TestModel::matrixBalance() {
    QFETCH(Draw, draw);
    // Start from a viewing transform one level down the stack, as a frame would.
    gluLookAt(0, 20, 50, 0, 0, 0, 0, 1, 0);
    glPushMatrix();
    glTranslatef(1, 2, 3);
    GLint depthBefore = 0, depthAfter = 0, modeAfter = 0;
    GLfloat before[16], after[16];
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    // GL keeps errors until they are read; emptying them here means that one found after the
    // drawer is the drawer's.
    while (glGetError() != GL_NO_ERROR) {
    }

    draw(*view);

    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    glGetIntegerv(GL_MATRIX_MODE, &modeAfter);
    QCOMPARE(glGetError(), GLenum(GL_NO_ERROR));
    QCOMPARE(depthAfter, depthBefore);
    QCOMPARE(modeAfter, GL_MODELVIEW);
    // Equal depth is not enough: a drawer that turned the top matrix without a push would leave
    // the depth as it was.
    for (int k = 0; k < 16; ++k)
        QCOMPARE(after[k], before[k]);
    glPopMatrix();
}

void TestModel::frameShowsBlueSphereBeforeTheWall() {
    const Frame f = paintFrame(*view);
    QVERIFY(!f.image.isNull());
    const QPoint centre = f.at({0, 10, 0});
    // The sphere, radius 4 about 51 away, spans some 25 pixels each way at this size. The wall
    // behind it is drawn after the quadcopter, so these blue pixels show that depth testing
    // keeps the nearer sphere in front.
    const int blue = f.count(centre, 30, isBlue);
    QVERIFY2(blue > 300, qPrintable(QString("blue pixels: %1").arg(blue)));
    QCOMPARE(f.count(centre, 30, isRed), 0);
    // Just above the sphere the wall's own colour shows: the wall is really drawn there, so the
    // blue above was not won by a missing wall.
    const QColor wall = f.pixel(f.at({0, 17, 0}));
    QVERIFY2(wall.red() > 200 && wall.green() > 90 && wall.green() < 200 && wall.blue() < 90,
             qPrintable(QString("wall %1").arg(wall.name())));
}

void TestModel::frameShowsRedSphereWhileRayPassesThrough() {
    // 25 steps along -z from here reach the sphere's centre, so the ray hits it. The ray is drawn
    // too, from z = 25 to 5 and to 45; it must not count as blue.
    view->rayo.p0 = {0, 10, 25};
    view->rayo.dir = {0, 0, -1};
    const Frame f = paintFrame(*view);
    const QPoint centre = f.at({0, 10, 0});
    const int red = f.count(centre, 30, isRed);
    QVERIFY2(red > 300, qPrintable(QString("red pixels: %1").arg(red)));
    QCOMPARE(f.count(centre, 30, isBlue), 0);
}

void TestModel::frameShowsNoRayWhileCarried() {
    // A point of the ray's far half, with nothing but the clear colour behind it.
    const QVector3D onRay(13.3333f, 13.3333f, 28.3333f);
    auto lit = [](QColor c) { return c.red() + c.green() + c.blue() > 120; };

    Frame f = paintFrame(*view);
    // This first frame shows that the point really meets the ray; without it the count of 0 below
    // would prove nothing. A 5 by 5 square allows for rounding in at().
    QVERIFY2(f.count(f.at(onRay), 2, lit) > 0, "the ray is not drawn");

    view->control = true;
    f = paintFrame(*view);
    QCOMPARE(f.count(f.at(onRay), 2, lit), 0);
}

QTEST_MAIN(TestModel)
#include "tst_model.moc"
