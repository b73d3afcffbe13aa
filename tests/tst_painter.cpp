// tst_painter - the main window's geometry and layout, and the camera panel's fields and buttons.
#include "app/painter.h"
#include "drawprobe.h"
#include "scene/cuadricoptero.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

namespace {

// The window, shown as the program shows it.
struct Window {
    Painter painter;
    // These pointers are borrowed from painter's child tree, so they are valid only as long as
    // painter lives.
    Cuadricoptero* view;
    // findChildren returns them in the order of the panel, so an index here is also a slot in the
    // float array of camera(). Slots 3 to 5 differ in meaning: the field shows the centre, the
    // slot holds centre minus eye.
    QList<QTextEdit*> fields; // eye x,y,z; centre x,y,z; up x,y,z
    QPushButton* fija;
    QPushButton* estereo;

    // The 500 asked for is below the window's minimum width, so the window opens 800 wide. The
    // buttons are looked up here because button() goes by caption, and a click on the stereo
    // button changes its caption.
    Window() {
        painter.setGeometry(100, 100, 500, 360);
        painter.show();
        view = painter.findChild<Cuadricoptero*>();
        fields = painter.findChildren<QTextEdit*>();
        fija = button("Fija Camara");
        estereo = button("Activa VE");
    }
    // The match is on the exact caption, and a caption that is not found gives nullptr;
    // panelWidgets checks for that.
    QPushButton* button(const QString& text) {
        for (QPushButton* b : painter.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QStringList texts() const {
        QStringList out;
        for (QTextEdit* f : fields)
            out << f->toPlainText();
        return out;
    }
    // Reads what the view holds, not what the fields show, so a test can tell an edit that was
    // only typed from one that was applied.
    void camera(float v[9]) {
        view->getCamara(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    }
};

} // namespace

// The class has no fields and every test function builds its own window, so no camera or button
// state passes from one test to the next.
class TestPainter : public QObject {
    Q_OBJECT

private slots:
    void geometryAfterShow();
    void extraWidthGoesToTheView();
    void panelWidgets();
    void fieldsAtStart();
    void cameraFieldsShowNoScrollBars();
    void fijaCamaraWithoutEditsKeepsTheCamera();
    void fijaCamaraSnapsToTheShownDecimal();
    void centreFieldTurnsTheCamera();
    // QtTest pairs this with the function of the same name without _data and runs that once per
    // row.
    void textThatIsNotANumberGivesZero_data();
    void textThatIsNotANumberGivesZero();
    void fijaCamaraReadsBeforeItSets();
    void stereoButtonTogglesOverTwoClicks();
    void stereoSettingsReachTheView_data();
    void stereoSettingsReachTheView();
};

void TestPainter::geometryAfterShow() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.painter));
    QCOMPARE(w.painter.minimumSize(), QSize(800, 355));
    QCOMPARE(w.painter.size(), QSize(800, 360));
    QCOMPARE(w.painter.geometry().topLeft(), QPoint(100, 100));
    QVERIFY(w.painter.isWindow());
    QVERIFY(w.view);
    QCOMPARE(w.view->parentWidget(), &w.painter);
    // The panel is on the left, the view on the right.
    QTRY_VERIFY(w.fields[0]->geometry().right() < w.view->geometry().left());
    // Both numbers are below the minimum, so each is raised on its own: 300 to 800 and 100 to 355.
    w.painter.resize(300, 100);
    QCOMPARE(w.painter.size(), QSize(800, 355));
}

void TestPainter::extraWidthGoesToTheView() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.painter));
    // The GL view is a native child; its geometry lands a little after the window's.
    QTRY_VERIFY(w.view->x() > w.fields[0]->geometry().right());
    // Taken only after the wait above; geometry read before the layout has settled would make the
    // sums below wrong.
    const QRect viewBefore = w.view->geometry();
    const QRect fieldBefore = w.fields[0]->geometry();
    const int buttonWidth = w.fija->width();
    // From 800 to 1100 is 300 more, and the view must get all of it.
    w.painter.resize(1100, 360);
    QTRY_COMPARE(w.view->width(), viewBefore.width() + 300);
    QCOMPARE(w.fields[0]->geometry(), fieldBefore);
    QCOMPARE(w.fija->width(), buttonWidth);
    for (QTextEdit* f : w.fields)
        QVERIFY(f->width() <= 80);
}

void TestPainter::panelWidgets() {
    Window w;
    QCOMPARE(w.fields.size(), 9);
    for (QTextEdit* f : w.fields) {
        QCOMPARE(f->maximumWidth(), 80);
        QCOMPARE(f->maximumHeight(), 30);
    }
    QStringList headings;
    for (QLabel* l : w.painter.findChildren<QLabel*>()) {
        headings << l->text();
        QCOMPARE(l->maximumHeight(), 20);
        QCOMPARE(l->alignment(), Qt::AlignCenter);
    }
    QCOMPARE(headings,
             QStringList({"Punto Ojo (x,y,z):", "Punto Centro (x,y,z):", "Punto Arriba (x,y,z):"}));
    // A failed QVERIFY leaves the function, so the loop below never follows a null button.
    QVERIFY(w.fija);
    QVERIFY(w.estereo);
    for (QPushButton* b : {w.fija, w.estereo}) {
        // QFont::family gives the family that was asked for, not the one the system found, so this
        // holds without Times installed.
        QCOMPARE(b->font().family(), QString("Times"));
        QCOMPARE(b->font().pointSize(), 14);
        QCOMPARE(b->font().weight(), int(QFont::Bold));
        QVERIFY(!b->font().italic());
    }
    // Headings, fields and buttons stack top to bottom in panel order.
    QList<QWidget*> order = {w.painter.findChildren<QLabel*>()[0]};
    order << w.fields[0] << w.fields[1] << w.fields[2] << w.painter.findChildren<QLabel*>()[1]
          << w.fields[3] << w.fields[4] << w.fields[5] << w.painter.findChildren<QLabel*>()[2]
          << w.fields[6] << w.fields[7] << w.fields[8] << w.fija << w.estereo;
    // The positions compared below are set by the layout, so the window must be up first.
    // QRect::bottom is top + height - 1: a widget at 10 that is 30 high ends at 39, and a
    // neighbour starting at 40 passes.
    QVERIFY(QTest::qWaitForWindowExposed(&w.painter));
    for (int i = 1; i < order.size(); ++i)
        QVERIFY2(order[i - 1]->geometry().bottom() < order[i]->geometry().top(),
                 qPrintable(QString("widget %1 is not below widget %2").arg(i).arg(i - 1)));
}

void TestPainter::fieldsAtStart() {
    Window w;
    QCOMPARE(w.texts(),
             QStringList({"0.0", "20.0", "50.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0"}));
    for (QTextEdit* f : w.fields)
        QCOMPARE(f->alignment(), Qt::AlignCenter);
}

void TestPainter::cameraFieldsShowNoScrollBars() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.painter));
    QCOMPARE(w.fields.size(), 9);
    for (QTextEdit* f : w.fields) {
        QCOMPARE(f->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(f->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!f->verticalScrollBar()->isVisible());
        QCOMPARE(f->width(), 80);
        // Right of the centred number, where the arrows were, the field's own background only.
        const QImage image = f->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect inside = f->contentsRect();
        // right() is the last column inside, so starting 15 before it with a width of 16 covers
        // exactly the last 16 columns.
        const QRect arrows(inside.right() - 15, inside.top(), 16, inside.height());
        // rgb() has full alpha, as has a pixel read from an RGB32 image, so the two can be
        // compared directly.
        const QRgb base = f->viewport()->palette().color(QPalette::Base).rgb();
        // Counts every differing pixel instead of stopping at the first, so the message tells how
        // much was drawn.
        int drawn = 0;
        for (int y = arrows.top(); y <= arrows.bottom(); ++y)
            for (int x = arrows.left(); x <= arrows.right(); ++x)
                drawn += image.pixel(x, y) != base;
        QVERIFY2(drawn == 0, qPrintable(QString("%1 pixels drawn where the arrows were in the "
                                                "field showing %2")
                                            .arg(drawn)
                                            .arg(f->toPlainText())));
    }
}

// The click sends the camera through the fields' one-decimal text and back. The starting values
// have no more decimals than that, so nothing may change.
void TestPainter::fijaCamaraWithoutEditsKeepsTheCamera() {
    Window w;
    float before[9], after[9];
    w.camera(before);
    QTest::mouseClick(w.fija, Qt::LeftButton);
    w.camera(after);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(after[i], before[i]);
}

void TestPainter::fijaCamaraSnapsToTheShownDecimal() {
    Window w;
    w.view->setCamara(1.26f, 20.04f, 50, 0, 0, 0, 0, 1, 0.02f);
    // Refills the fields from the view. In the same thread the call is direct, so the texts are
    // new when it returns; a name that is not found would show up in the next check.
    QMetaObject::invokeMethod(&w.painter, "initCamara");
    QCOMPARE(w.fields[0]->toPlainText(), QString("1.3"));
    QTest::mouseClick(w.fija, Qt::LeftButton);
    float v[9];
    w.camera(v);
    QCOMPARE(v[0], 1.3f);
    QCOMPARE(v[1], 20.0f);
    // 0.02 is shown as 0.0. The float comparison is relative, so an expected zero accepts nothing
    // but zero.
    QCOMPARE(v[8], 0.0f);
    // The direction is taken from the snapped eye: 0 - 1.3, not 0 - 1.26.
    QCOMPARE(v[3], 0.0f - 1.3f);
}

void TestPainter::centreFieldTurnsTheCamera() {
    Window w;
    w.fields[3]->setPlainText("10");
    QTest::mouseClick(w.fija, Qt::LeftButton);
    float v[9];
    w.camera(v);
    // The eye is at (0, 20, 50) and the centre now at (10, 0, 0), so centre minus eye is (10, -20,
    // -50).
    QCOMPARE(v[3], 10.0f);
    QCOMPARE(v[4], -20.0f);
    QCOMPARE(v[5], -50.0f);
    // The click also rewrites the fields, which turns the typed "10" into "10.0".
    QCOMPARE(w.fields[3]->toPlainText(), QString("10.0"));
    QCOMPARE(w.texts(),
             QStringList({"0.0", "20.0", "50.0", "10.0", "0.0", "0.0", "0.0", "1.0", "0.0"}));
}

// The rows use fields that start at 20, 50 and 1, so a zero can only come from the text. 1e39 fits
// a double but not a float.
void TestPainter::textThatIsNotANumberGivesZero_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("letters in eye y") << 1 << "abc";
    QTest::newRow("empty eye z") << 2 << "";
    QTest::newRow("comma decimal in up y") << 7 << "1,5";
    QTest::newRow("trailing junk in eye z") << 2 << "3.0abc";
    QTest::newRow("nan in eye y") << 1 << "nan";
    QTest::newRow("inf in eye z") << 2 << "inf";
    QTest::newRow("overflow in up y") << 7 << "1e39";
}

void TestPainter::textThatIsNotANumberGivesZero() {
    QFETCH(int, field);
    QFETCH(QString, text);
    Window w;
    w.fields[field]->setPlainText(text);
    QTest::mouseClick(w.fija, Qt::LeftButton);
    float v[9];
    w.camera(v);
    // Fields 0-2 are the eye, 6-8 the up vector; both are stored as typed.
    const int slot = field;
    QCOMPARE(v[slot], 0.0f);
    QCOMPARE(w.fields[field]->toPlainText(), QString("0.0"));
    // The direction is computed from the eye, so a nan or inf let through there would spread to
    // other slots.
    for (float x : v)
        QVERIFY(std::isfinite(x));
}

void TestPainter::fijaCamaraReadsBeforeItSets() {
    // If newCamara ran first it would apply the panel's stale floats (a direction taken as
    // a centre) and then leeDatos would read fields refilled from that wrong camera.
    Window w;
    w.fields[0]->setPlainText("5");
    QTest::mouseClick(w.fija, Qt::LeftButton);
    float v[9];
    w.camera(v);
    QCOMPARE(v[0], 5.0f);
    QCOMPARE(v[3], -5.0f); // centre stays at the origin
    QCOMPARE(v[4], -20.0f);
    QCOMPARE(w.texts(),
             QStringList({"5.0", "20.0", "50.0", "0.0", "0.0", "0.0", "0.0", "1.0", "0.0"}));
}

void TestPainter::stereoButtonTogglesOverTwoClicks() {
    Window w;
    // Starts as the opposite of the expected value, so the check fails if getEstereo writes
    // nothing.
    bool edo = true;
    w.view->getEstereo(&edo);
    QVERIFY(!edo);
    QTest::mouseClick(w.estereo, Qt::LeftButton);
    w.view->getEstereo(&edo);
    QVERIFY(edo);
    QCOMPARE(w.estereo->text(), QString("Desativa VE"));
    QTest::mouseClick(w.estereo, Qt::LeftButton);
    w.view->getEstereo(&edo);
    QVERIFY(!edo);
    QCOMPARE(w.estereo->text(), QString("Activa VE"));
}

// Lets a QVariant hold the mode, which addColumn and QFETCH need. It has to stand at global scope,
// ahead of their use.
Q_DECLARE_METATYPE(StereoMode)

namespace {

// A stereo frame of a view that does not tick, as it is after the swap.
QImage stereoFrame(Cuadricoptero* view) {
    view->setEstereo(true);
    // updateGL paints at once instead of queueing a paint, so the grab below reads the stereo
    // frame.
    view->updateGL();
    return view->grabFrameBuffer();
}

} // namespace

// The first three rows each change one setting from false, 3.5 and 70.0, so a setting that gets
// lost on the way fails the row that carries it.
void TestPainter::stereoSettingsReachTheView_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("swapEyes");
    QTest::addColumn<double>("eyeSeparation");
    QTest::addColumn<double>("zeroParallax");
    QTest::newRow("anaglyph, eyes swapped") << StereoMode::Anaglyph << true << 3.5 << 70.0;
    QTest::newRow("anaglyph, eyes wider apart") << StereoMode::Anaglyph << false << 7.0 << 70.0;
    QTest::newRow("over-under, zero parallax nearer")
        << StereoMode::OverUnder << false << 3.5 << 20.0;
    QTest::newRow("side-by-side-full, all three")
        << StereoMode::SideBySideFull << true << 1.0 << 90.0;
}

void TestPainter::stereoSettingsReachTheView() {
    // The window hands every setting to its view: its frame is that of a view given them
    // directly, and not that of one with the defaults.
    QFETCH(StereoMode, mode);
    QFETCH(bool, swapEyes);
    QFETCH(double, eyeSeparation);
    QFETCH(double, zeroParallax);
    Painter painter(StereoSettings{mode, swapEyes, eyeSeparation, zeroParallax});
    Cuadricoptero* view = painter.findChild<Cuadricoptero*>();
    // Stopped before it is shown, so that the scene does not move on and its frame can match one
    // from a separate view.
    view->stop();
    painter.setGeometry(100, 100, 500, 360);
    painter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&painter));

    DrawProbe given(mode), defaults(mode);
    given.setIntercambiaOjos(swapEyes);
    given.setProfundidad(eyeSeparation, zeroParallax);
    // The view has its final size only once the window is exposed. Images of different sizes are
    // never equal, so both probes take that size.
    QVERIFY(given.bringUp(view->width(), view->height()));
    QVERIFY(defaults.bringUp(view->width(), view->height()));
    const QImage frame = stereoFrame(view);
    // Two null images compare equal, so without this a failed grab on both sides would pass the
    // next check.
    QVERIFY(!frame.isNull());
    QVERIFY(frame == stereoFrame(&given));
    // Without this, settings that made no visible difference would pass the check above.
    QVERIFY(frame != stereoFrame(&defaults));
}

QTEST_MAIN(TestPainter)
#include "tst_painter.moc"
