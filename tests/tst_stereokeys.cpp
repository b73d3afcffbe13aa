// tst_stereokeys - the stereo keys in the scene view of the main window: what each one changes in
// the view's frames, the stereo button's caption, the note over each eye's image and its end,
// stereo from the start, and Ctrl+S.
#include "app/painter.h"
#include "app/stereokeys.h"
#include "countingnew.h"
#include "drawprobe.h"
#include "scene/cuadricoptero.h"
#include "stdcapture.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <array>

// Drives the real main window with synthetic key presses and checks what comes out: the frame, the
// button's caption, the window title and standard error. A test builds a Window, waits for
// shown(), sends its keys and then calls frame(), which draws on demand. Expected pictures come
// from probeFrame(), a second view handed the final settings directly, so a key is judged by what
// is drawn and not only by what is stored. notePixels() finds the note by the colour of its box
// and tells which eye's pixels hold it. The expectations hold on a display without quad-buffered
// stereo, and XDG_CONFIG_HOME must be set before the run.
Q_DECLARE_METATYPE(StereoMode)
Q_DECLARE_METATYPE(StereoSettings)

namespace {

// Compared as a whole, final newline included, so a second copy or any other output on standard
// error fails the test.
const QByteArray kNoStereoVisual =
    "quadscene: this display has no quad-buffered stereo, so only the left image is shown; "
    "--stereo-mode anaglyph or --stereo-mode side-by-side work on this display\n";

// The main window as the program shows it, without a tracker and with the ticks stopped, so
// that each frame is drawn when a test asks for it.
struct Window {
    Painter painter;
    // Owned by painter, as its child; the pointer is good only as long as the Window lives.
    Cuadricoptero* view;
    QPushButton* button; // the stereo button

    explicit Window(const StereoSettings& stereo) : painter(stereo, noTracker()) {
        view = painter.findChild<Cuadricoptero*>();
        // Stopped before the window is shown: a tick would move the scene on, and frames taken at
        // different moments could no longer be compared pixel by pixel.
        view->stop();
        // Both captions, "Activa VE" and "Desativa VE", end in " VE", so the button is found
        // whether the window starts in stereo or not.
        for (QPushButton* b : painter.findChildren<QPushButton*>())
            if (b->text().endsWith(" VE"))
                button = b;
        painter.setGeometry(100, 100, 500, 360);
        painter.show();
    }
    // On the screen, the view laid out beside the panel: the GL view is a native child, whose
    // geometry lands a little after the window's.
    bool shown() {
        // Exposure alone is not enough, since the view may still have its old size then. Of the
        // window's 500 columns the view must have more than 400 before a frame is worth taking.
        // False means one of the waits ran out, and callers stop there.
        return QTest::qWaitForWindowExposed(&painter) &&
               QTest::qWaitFor([this] { return view->width() > 400; });
    }
    // Static so that probeFrame() can give its view the same seat without building a window.
    static TrackerSeat noTracker() {
        TrackerSeat seat;
        seat.none = true;
        return seat;
    }
    QImage frame() {
        // Draws at once instead of waiting for a paint event, so the image shows the settings as
        // they are at this call.
        view->updateGL();
        return view->grabFrameBuffer();
    }
};

// The frame of a view given `s` directly, the size of `like`.
QImage probeFrame(const StereoSettings& s, const Cuadricoptero* like) {
    // The settings go in before bringUp(), so this view never passes through other ones; the
    // key-driven view has to arrive at the same picture.
    DrawProbe probe(QGLFormat(), s.mode, Window::noTracker());
    probe.setIntercambiaOjos(s.swapEyes);
    probe.setProfundidad(s.eyeSeparation, s.zeroParallax);
    probe.setEstereo(s.stereo);
    // A null image equals no real frame, so a probe that fails to come up fails the caller's
    // comparison instead of passing unnoticed.
    if (!probe.bringUp(like->width(), like->height()))
        return QImage();
    probe.updateGL();
    return probe.grabFrameBuffer();
}

// Pixels of the note's dark box, counted apart for each eye's image of the mode: which half of
// the view, or which rows, columns or squares of the pattern. The modes that show both eyes all
// pixels count them all as the first.
std::array<int, 2> notePixels(const QImage& frame, StereoMode mode, bool stereo) {
    std::array<int, 2> n = {0, 0};
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            // Only the exact opaque grey counts, so letters drawn on the box are left out. The
            // tests also expect zero when no note is up, which relies on the scene itself never
            // using this grey.
            if (frame.pixel(x, y) != qRgb(32, 32, 32))
                continue;
            // With stereo off there is one image whatever the mode, so all its pixels go to the
            // first count.
            int eye = 0;
            if (stereo) {
                switch (mode) {
                case StereoMode::SideBySide:
                case StereoMode::SideBySideFull:
                    // The comparison gives 0 or 1: in a frame 400 wide, column 199 counts for the
                    // first image and column 200 for the second.
                    eye = x >= frame.width() / 2;
                    break;
                case StereoMode::OverUnder:
                    eye = y >= frame.height() / 2;
                    break;
                case StereoMode::RowInterleaved:
                    // Parity is taken from the top of the image, while the pattern follows the
                    // screen's pixels. The two counts are therefore the two eyes, but which is the
                    // left one depends on where the view sits; callers must treat them alike.
                    eye = y & 1;
                    break;
                case StereoMode::ColumnInterleaved:
                    eye = x & 1;
                    break;
                case StereoMode::Checkerboard:
                    // For example, (3, 2) sums to 5 and goes to the second count, (3, 3) sums to 6
                    // and goes to the first.
                    eye = (x + y) & 1;
                    break;
                case StereoMode::QuadBuffer:
                case StereoMode::Anaglyph:
                    break;
                }
            }
            ++n[eye];
        }
    return n;
}

// Where this is false, notePixels() leaves its second count at zero, so callers must not ask for
// anything there.
bool splitsTheEyes(StereoMode mode) {
    return mode != StereoMode::QuadBuffer && mode != StereoMode::Anaglyph;
}

// The order differs from the struct's: stereo comes second here but last in StereoSettings. The
// defaults, 3.5 and 70, are the numbers the expected notes below repeat.
StereoSettings settings(StereoMode mode, bool stereo, bool swap = false, double separation = 3.5,
                        double parallax = 70) {
    return StereoSettings{mode, swap, separation, parallax, stereo};
}

} // namespace

// Qt Test runs the private slots as tests and takes a test's rows from the slot of the same name
// ending in _data; initTestCase() runs before them all.
class TestStereoKeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stereoAtStartIsTheButtonPressedFirst_data();
    void stereoAtStartIsTheButtonPressedFirst();
    void eachKeyChangesTheViewAndShowsANote_data();
    void eachKeyChangesTheViewAndShowsANote();
    void noteReachesBothEyesInEveryMode_data();
    void noteReachesBothEyesInEveryMode();
    void heldKeysRepeatStepsButNotSwitches();
    void framesWithANoteAllocateNothing();
    void ctrlSKeepsTheSettings_data();
    void ctrlSKeepsTheSettings();
};

// A failure here keeps the other tests from running, so Ctrl+S cannot reach the settings file of
// whoever runs them.
void TestStereoKeys::initTestCase() {
    // The settings file Ctrl+S writes is looked for here; each test that writes it points here
    // anew.
    QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
}

void TestStereoKeys::stereoAtStartIsTheButtonPressedFirst_data() {
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("stereo");
    // The index is cast straight to StereoMode, so the names must stay in the order of the enum.
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m)
        for (bool stereo : {false, true})
            QTest::newRow(qPrintable(QString(kStereoModeNames[m]) + (stereo ? ", stereo" : "")))
                << StereoMode(m) << stereo;
}

void TestStereoKeys::stereoAtStartIsTheButtonPressedFirst() {
    QFETCH(StereoMode, mode);
    QFETCH(bool, stereo);
    // Capturing starts before the window is built, because the quad-buffer message is expected
    // without any key or click.
    StdCapture capture;
    Window w(settings(mode, stereo));
    QVERIFY(w.shown());
    // Starts as the opposite of the expected answer, so a getEstereo() that wrote nothing would be
    // caught.
    bool on = !stereo;
    w.view->getEstereo(&on);
    QCOMPARE(on, stereo);
    QCOMPARE(w.button->text(), QString(stereo ? "Desativa VE" : "Activa VE"));
    // The first frame is the stereo one; a view of that mode switched on draws it too.
    // Quad-buffer says at once that this display cannot show it, as after a click.
    QCOMPARE(capture.err(),
             stereo && mode == StereoMode::QuadBuffer ? kNoStereoVisual : QByteArray());
    const QImage first = w.frame();
    // Interleaved patterns depend on where a view sits on the screen, and the probe need not sit
    // where this one does, so those modes are not compared pixel by pixel.
    if (!isInterleaved(mode))
        QVERIFY(first == probeFrame(settings(mode, stereo), w.view));
    // Starting in stereo is not a key press and must show no note.
    QCOMPARE(notePixels(first, mode, stereo), (std::array<int, 2>{0, 0}));
    // Pressed afterwards, the button switches it back.
    QTest::mouseClick(w.button, Qt::LeftButton);
    w.view->getEstereo(&on);
    QCOMPARE(on, !stereo);
}

void TestStereoKeys::eachKeyChangesTheViewAndShowsANote_data() {
    QTest::addColumn<StereoSettings>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<StereoSettings>("after");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("said"); // on standard error

    using M = StereoMode;
    // Keys and modifiers travel through the table as plain ints and are cast back in the test.
    const int none = Qt::NoModifier;
    const QByteArray nothing;
    QTest::newRow("F2 turns stereo on")
        << settings(M::Anaglyph, false) << int(Qt::Key_F2) << none << settings(M::Anaglyph, true)
        << "Stereo on: anaglyph, eyes not swapped, separation 3.5, zero "
           "parallax 70"
        << nothing;
    QTest::newRow("F2 turns stereo off")
        << settings(M::SideBySide, true) << int(Qt::Key_F2) << none
        << settings(M::SideBySide, false)
        << "Stereo off: side-by-side, eyes not swapped, separation 3.5, "
           "zero parallax 70"
        << nothing;
    QTest::newRow("F3: the next mode")
        << settings(M::Anaglyph, true) << int(Qt::Key_F3) << none << settings(M::SideBySide, true)
        << "Stereo on: side-by-side, eyes not swapped, separation 3.5, zero "
           "parallax 70"
        << nothing;
    QTest::newRow("Shift+F3: the previous mode")
        << settings(M::SideBySide, true) << int(Qt::Key_F3) << int(Qt::ShiftModifier)
        << settings(M::Anaglyph, true)
        << "Stereo on: anaglyph, eyes not swapped, separation 3.5, zero parallax 70" << nothing;
    // The step would land on quad-buffer; it goes on to anaglyph in the same press, yet the
    // message about the display is still expected, once.
    QTest::newRow("F3 on the last mode comes round, past quad-buffer that this display lacks")
        << settings(M::SideBySideFull, true) << int(Qt::Key_F3) << none
        << settings(M::Anaglyph, true)
        << "Stereo on: anaglyph, eyes not swapped, separation 3.5, zero parallax 70"
        << kNoStereoVisual;
    QTest::newRow("Shift+F3 goes round past quad-buffer too")
        << settings(M::Anaglyph, true) << int(Qt::Key_F3) << int(Qt::ShiftModifier)
        << settings(M::SideBySideFull, true)
        << "Stereo on: side-by-side-full, eyes not swapped, separation 3.5, zero parallax 70"
        << kNoStereoVisual;
    QTest::newRow("F3 with stereo off changes the mode only")
        << settings(M::OverUnder, false) << int(Qt::Key_F3) << none
        << settings(M::SideBySideFull, false)
        << "Stereo off: side-by-side-full, eyes not swapped, separation 3.5, zero parallax 70"
        << nothing;
    QTest::newRow("F4 swaps the eyes")
        << settings(M::SideBySide, true) << int(Qt::Key_F4) << none
        << settings(M::SideBySide, true, true)
        << "Stereo on: side-by-side, eyes swapped, separation 3.5, zero "
           "parallax 70"
        << nothing;
    QTest::newRow("F4 swaps them back")
        << settings(M::OverUnder, true, true) << int(Qt::Key_F4) << none
        << settings(M::OverUnder, true, false)
        << "Stereo on: over-under, eyes not swapped, separation 3.5, zero "
           "parallax 70"
        << nothing;
    QTest::newRow("F5: eyes nearer") << settings(M::Anaglyph, true) << int(Qt::Key_F5) << none
                                     << settings(M::Anaglyph, true, false, 3)
                                     << "Stereo on: anaglyph, eyes not swapped, separation 3, zero "
                                        "parallax 70"
                                     << nothing;
    // Nothing is left to change, but the press must still show the note with the current values.
    QTest::newRow("F5 at the range's end")
        << settings(M::SideBySide, true, false, 0) << int(Qt::Key_F5) << none
        << settings(M::SideBySide, true, false, 0)
        << "Stereo on: side-by-side, eyes not swapped, separation 0, "
           "zero parallax 70"
        << nothing;
    QTest::newRow("F6: eyes farther apart")
        << settings(M::OverUnder, true) << int(Qt::Key_F6) << none
        << settings(M::OverUnder, true, false, 4)
        << "Stereo on: over-under, eyes not swapped, separation 4, "
           "zero parallax 70"
        << nothing;
    // A step is 0.5, so 9.75 would become 10.25; it is held at 10.
    QTest::newRow("F6 stops at the range's end")
        << settings(M::Anaglyph, true, false, 9.75) << int(Qt::Key_F6) << none
        << settings(M::Anaglyph, true, false, 10)
        << "Stereo on: anaglyph, eyes not swapped, separation 10, "
           "zero parallax 70"
        << nothing;
    QTest::newRow("F7: zero parallax nearer")
        << settings(M::SideBySideFull, true) << int(Qt::Key_F7) << none
        << settings(M::SideBySideFull, true, false, 3.5, 65)
        << "Stereo on: side-by-side-full, eyes not swapped, "
           "separation 3.5, zero parallax 65"
        << nothing;
    // A step is 5, so 37 would become 32; it is held at 35.
    QTest::newRow("F7 stops at the range's end")
        << settings(M::Anaglyph, true, false, 3.5, 37) << int(Qt::Key_F7) << none
        << settings(M::Anaglyph, true, false, 3.5, 35)
        << "Stereo on: anaglyph, eyes not swapped, separation "
           "3.5, zero parallax 35"
        << nothing;
    QTest::newRow("F8: zero parallax farther")
        << settings(M::Anaglyph, true) << int(Qt::Key_F8) << none
        << settings(M::Anaglyph, true, false, 3.5, 75)
        << "Stereo on: anaglyph, eyes not swapped, separation 3.5, "
           "zero parallax 75"
        << nothing;
    QTest::newRow("F8 at the range's end")
        << settings(M::OverUnder, true, false, 3.5, 100) << int(Qt::Key_F8) << none
        << settings(M::OverUnder, true, false, 3.5, 100)
        << "Stereo on: over-under, eyes not swapped, separation 3.5, "
           "zero parallax 100"
        << nothing;
}

void TestStereoKeys::eachKeyChangesTheViewAndShowsANote() {
    QFETCH(StereoSettings, start);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(StereoSettings, after);
    QFETCH(QString, note);
    QFETCH(QByteArray, said);

    Window w(start);
    QVERIFY(w.shown());
    // The note takes the place of the window title, so the old title is kept to tell when the note
    // has gone.
    const QString title = w.painter.windowTitle();
    const QImage before = w.frame();
    // Started after the window is up, so only what the key press causes is compared.
    StdCapture capture;
    QTest::keyClick(w.view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(capture.err(), said);

    bool on = false;
    w.view->getEstereo(&on);
    QCOMPARE(on, after.stereo);
    QCOMPARE(w.button->text(), QString(after.stereo ? "Desativa VE" : "Activa VE"));
    QCOMPARE(w.painter.windowTitle(), note);
    // The note is over each eye's image.
    const std::array<int, 2> seen = notePixels(w.frame(), after.mode, after.stereo);
    const bool split = after.stereo && splitsTheEyes(after.mode);
    // The second count is asked for only when stereo is on and the mode gives each eye pixels of
    // its own.
    QVERIFY2(seen[0] > 1000 && (!split || seen[1] > 1000),
             qPrintable(QString("note pixels %1 and %2").arg(seen[0]).arg(seen[1])));

    // Then it goes, and the frame is that of a view given the new settings at the start.
    QTRY_COMPARE_WITH_TIMEOUT(w.painter.windowTitle(), title, 3 * StereoKeys::kNoteMs);
    const QImage later = w.frame();
    QCOMPARE(notePixels(later, after.mode, after.stereo), (std::array<int, 2>{0, 0}));
    // No row ends in an interleaved mode, so the probe's place on the screen does not matter here.
    QVERIFY(later == probeFrame(after, w.view));
    // A mono frame shows none of the stereo settings.
    const bool same = (!start.stereo && !after.stereo) ||
                      (start.mode == after.mode && start.swapEyes == after.swapEyes &&
                       start.eyeSeparation == after.eyeSeparation &&
                       start.zeroParallax == after.zeroParallax && start.stereo == after.stereo);
    // Checked both ways: F4 in stereo must alter the picture, while F5 at separation 0, or F3 with
    // stereo off, must leave it identical.
    QCOMPARE(later == before, same);
}

void TestStereoKeys::noteReachesBothEyesInEveryMode_data() {
    QTest::addColumn<StereoMode>("mode");
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m)
        QTest::newRow(kStereoModeNames[m]) << StereoMode(m);
}

void TestStereoKeys::noteReachesBothEyesInEveryMode() {
    QFETCH(StereoMode, mode);
    Window w(settings(mode, true));
    QVERIFY(w.shown());
    // F6 brings up a note while leaving the mode and the stereo switch alone, so the pixels can be
    // counted by the row's own mode.
    QTest::keyClick(w.view, Qt::Key_F6);
    const QImage frame = w.frame();
    // Besides the minimum of 1000, the counts may differ by less than a tenth of their sum: 5000
    // and 4200 pass (8000 < 9200), 5000 and 4000 do not (10000 against 9000).
    const std::array<int, 2> seen = notePixels(frame, mode, true);
    QVERIFY2(seen[0] > 1000 && (!splitsTheEyes(mode) || seen[1] > 1000),
             qPrintable(QString("note pixels %1 and %2").arg(seen[0]).arg(seen[1])));
    // Either eye gets about as much of it.
    if (splitsTheEyes(mode))
        QVERIFY2(qAbs(seen[0] - seen[1]) * 10 < seen[0] + seen[1],
                 qPrintable(QString("note pixels %1 and %2").arg(seen[0]).arg(seen[1])));
    // In the upper half of each eye's image, never over the other's.
    const int eyeHeight = mode == StereoMode::OverUnder ? frame.height() / 2 : frame.height();
    // Counts box pixels below the middle of their own eye's image. The remainder folds the lower
    // image of over-under onto the upper: with a frame 360 high, row 200 becomes row 20 and is
    // allowed, while row 150 lies past 90 and counts.
    int low = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            low += y % eyeHeight > eyeHeight / 2 && frame.pixel(x, y) == qRgb(32, 32, 32);
    // Saved ahead of the last check, so a note in the wrong place still leaves a picture to look
    // at.
    if (!qEnvironmentVariableIsEmpty("STEREOKEYS_SAVE"))
        frame.save(qEnvironmentVariable("STEREOKEYS_SAVE") + "/" + kStereoModeNames[int(mode)] +
                   ".png");
    QCOMPARE(low, 0);
}

void TestStereoKeys::heldKeysRepeatStepsButNotSwitches() {
    Window w(settings(StereoMode::Anaglyph, true));
    QVERIFY(w.shown());
    // The last argument marks the press as an auto-repeat, which keyClick() does not send.
    // sendEvent() returns after the view has handled it, so the title can be read straight away.
    const auto held = [&](Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(w.view, &press);
    };
    // Had any of these acted, the title below would say off, another mode or swapped eyes.
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4})
        held(key);
    // Three steps of 0.5 take the separation from 3.5 to 5.
    for (int i = 0; i < 3; ++i)
        held(Qt::Key_F6);
    // Two steps of 5 take the zero parallax from 70 to 60.
    for (int i = 0; i < 2; ++i)
        held(Qt::Key_F7);
    QCOMPARE(w.painter.windowTitle(),
             QString("Stereo on: anaglyph, eyes not swapped, separation 5, zero parallax 60"));
    QTRY_VERIFY_WITH_TIMEOUT(w.painter.windowTitle().isEmpty(), 3 * StereoKeys::kNoteMs);
    QVERIFY(w.frame() == probeFrame(settings(StereoMode::Anaglyph, true, false, 5, 60), w.view));
}

void TestStereoKeys::framesWithANoteAllocateNothing() {
    Window w(settings(StereoMode::SideBySide, true));
    QVERIFY(w.shown());
    // Frames are drawn before the key and again after it, so that what is set up once, for the
    // scene or for the note, is not counted.
    w.frame();
    QTest::keyClick(w.view, Qt::Key_F8);
    w.frame();
    // Proves that the note is up, over the second eye's image too; without it a count of zero
    // would say nothing about notes.
    QVERIFY(notePixels(w.frame(), StereoMode::SideBySide, true)[1] > 1000);
    QCOMPARE(allocationsOfTicks(*w.view, 50), 0L);
}

void TestStereoKeys::ctrlSKeepsTheSettings_data() {
    QTest::addColumn<bool>("writable");
    QTest::newRow("into a folder made for it") << true;
    QTest::newRow("where a file stands in the folder's way") << false;
}

void TestStereoKeys::ctrlSKeepsTheSettings() {
    QFETCH(bool, writable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray was = qgetenv("XDG_CONFIG_HOME");
    // Neither config nor quadscene exists yet in the fresh folder, so saving has to create both.
    QString path = dir.filePath("config/quadscene/quadscene.ini");
    const QString blocker = dir.filePath("config");
    // A plain file named config makes it impossible to create a folder below it. The file is
    // closed at the end of this block, so its five bytes are on disk before the keys are pressed.
    if (!writable) {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine\n") == 5);
    }
    // Set before the window is made, so that it holds at whatever moment the program reads it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));

    StdCapture capture;
    Window w(settings(StereoMode::Anaglyph, false));
    QVERIFY(w.shown());
    // Step by step: F3 goes from anaglyph to side-by-side, F4 swaps the eyes, F2 turns stereo on
    // and F7 takes the zero parallax from 70 to 65. These are the values expected in the file.
    for (Qt::Key key : {Qt::Key_F3, Qt::Key_F4, Qt::Key_F2, Qt::Key_F7})
        QTest::keyClick(w.view, key);
    // A plain S is the view's, and keeps nothing.
    QTest::keyClick(w.view, Qt::Key_S);
    QVERIFY(!QFile::exists(path));
    QTest::keyClick(w.view, Qt::Key_S, Qt::ControlModifier);
    // Put back before the results are compared, so a failed comparison below does not leave later
    // tests pointing into a deleted folder.
    qputenv("XDG_CONFIG_HOME", was);
    const QByteArray err = capture.err();

    QString note = "Stereo settings kept in " + path;
    if (!writable) {
        note = "cannot keep the stereo settings in " + path + ": cannot make the folder " +
               blocker + "/quadscene: Not a directory; it is as it was";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The failed save must leave the file in its way untouched.
        QCOMPARE(file.readAll(), QByteArray("mine\n"));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole content is compared, so the order of the keys and the way numbers are written
        // are fixed as well; the separation, which no key changed, is written too.
        QCOMPARE(file.readAll(), QByteArray("stereo=true\nstereo-mode=side-by-side\n"
                                            "swap-eyes=true\neye-separation=3.5\n"
                                            "zero-parallax=65\n"));
    }
    // Success is silent on standard error; a failure is told there in the same words as in the
    // title, after the program's name.
    QCOMPARE(err, writable ? QByteArray() : "quadscene: " + note.toUtf8() + "\n");
    QCOMPARE(w.painter.windowTitle(), note);
    // F2 and F3 left the view in side-by-side stereo, so the outcome, good or bad, must also show
    // over the second eye's image.
    QVERIFY(notePixels(w.frame(), StereoMode::SideBySide, true)[1] > 1000);
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestStereoKeys)
#include "tst_stereokeys.moc"
