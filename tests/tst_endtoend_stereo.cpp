// tst_endtoend_stereo - the real quadscene program without a tracker: what the stereo switch says
// and shows in each stereo mode, and which mode asks the display for a stereo visual.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_stereo
// FUNCTION.
#include "endtoend.h"
#include "quadsceneprogram.h"
#include "xtoplevel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

class TestEndToEndStereo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stereoSwitchInEachMode_data();
    void stereoSwitchInEachMode();
    void desktopActionsStartEveryMode();
    void stereoFromTheFirstFrames_data();
    void stereoFromTheFirstFrames();
    void ctrlSKeepsWhatTheKeysSetForTheNextStart();
    void ctrlSWhereTheFileCannotBeWritten();
    void onlyQuadBufferAsksForAStereoVisual_data();
    void onlyQuadBufferAsksForAStereoVisual();
};

void TestEndToEndStereo::initTestCase() {
    checkEndToEndSetting();
}

// The desktop entry's actions: each one's name and the arguments its Exec line gives quadscene.
QList<QPair<QString, QStringList>> desktopActions() {
    QList<QPair<QString, QStringList>> actions;
    QFile file(DESKTOP_ENTRY);
    if (!file.open(QIODevice::ReadOnly))
        return actions;
    QString action;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith("[Desktop Action ") && line.endsWith(']'))
            action = line.mid(16).chopped(1);
        else if (line.startsWith('['))
            action.clear();
        else if (!action.isEmpty() && line.startsWith("Exec="))
            actions << qMakePair(action, line.mid(5).split(' '));
    }
    return actions;
}

// Pixels of the view that differ from their neighbour a step away.
int steps(const QImage& image, QPoint step) {
    int n = 0;
    const QRect area = kViewArea.adjusted(0, 0, -1, -1);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) != image.pixel(x + step.x(), y + step.y());
    return n;
}

void TestEndToEndStereo::stereoSwitchInEachMode_data() {
    QTest::addColumn<QStringList>("arguments");
    // Xvfb has no stereo visual: quad-buffer mode says so, once, however often stereo goes on.
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("halves"); // stereo shows the quadcopter in both halves of the view
    // The eyes alternate from pixel to pixel: 'r' by rows, 'c' by columns, 'k' as a checkerboard.
    QTest::addColumn<char>("pattern");
    QTest::newRow("default") << QStringList() << true << false << ' ';
    QTest::newRow("quad-buffer") << QStringList{"--stereo-mode", "quad-buffer"} << true << false
                                 << ' ';
    QTest::newRow("anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << false << false << ' ';
    QTest::newRow("side-by-side") << QStringList{"--stereo-mode", "side-by-side"} << false << true
                                  << ' ';
    // Each desktop action as the menu starts it, the eyes exchanged too.
    const auto actions = desktopActions();
    for (const auto& action : actions) {
        const QString mode = action.first;
        // Without --stereo, which stereoFromTheFirstFrames tries: here the switch starts it.
        QStringList arguments = action.second.mid(1);
        arguments.removeAll("--stereo");
        const bool halves = mode == "side-by-side" || mode == "side-by-side-full";
        const char pattern = mode == "row-interleaved"      ? 'r'
                             : mode == "column-interleaved" ? 'c'
                             : mode == "checkerboard"       ? 'k'
                                                            : ' ';
        QTest::newRow(qPrintable("desktop action " + mode))
            << arguments << (mode == "quad-buffer") << halves << pattern;
        QTest::newRow(qPrintable("desktop action " + mode + ", --swap-eyes"))
            << arguments + QStringList{"--swap-eyes"} << (mode == "quad-buffer") << halves
            << pattern;
    }
}

void TestEndToEndStereo::stereoSwitchInEachMode() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, told);
    QFETCH(bool, halves);
    QFETCH(char, pattern);
    Program program;
    QVERIFY(program.startAlone(arguments));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    // Where the mono view has the sphere, and the left and right halves of the view.
    const QRect middle(430, 30, 80, 180), left(160, 30, 310, 180), right(480, 30, 310, 180);
    const QImage mono = program.grab();
    QVERIFY(findSphere(mono, middle).blue > 300);

    // On, off and on again, clicked as a user would; each waits for a few ticks to draw.
    for (int i = 0; i < 3; ++i) {
        const int from = program.ticks();
        QVERIFY(program.click(kStereoButton));
        QTRY_VERIFY_WITH_TIMEOUT(program.ticks() >= from + 3, kTimeoutMs);
    }
    const QImage stereo = program.grab();
    if (halves) {
        const Sphere l = findSphere(stereo, left), r = findSphere(stereo, right);
        QVERIFY2(l.blue > 100 && r.blue > 100 && findSphere(stereo, middle).blue == 0,
                 describe(l) + " on the left, " + describe(r) + " on the right");
    }
    // Where the eyes' images differ, neighbours across the pattern differ; along it they do not.
    // Counted beyond what the mono frame's own shading gives, which depends on the renderer.
    const int monoRows = steps(mono, {0, 1}), monoColumns = steps(mono, {1, 0}),
              monoDiagonals = steps(mono, {1, 1});
    const int rows = steps(stereo, {0, 1}) - monoRows,
              columns = steps(stereo, {1, 0}) - monoColumns,
              diagonals = steps(stereo, {1, 1}) - monoDiagonals;
    const QString counts =
        QString("beyond mono (%4 rows, %5 columns, %6 diagonals): %1 rows, %2 columns, "
                "%3 diagonals")
            .arg(rows)
            .arg(columns)
            .arg(diagonals)
            .arg(monoRows)
            .arg(monoColumns)
            .arg(monoDiagonals);
    // The pattern's own steps: at least a few thousand pixels, where the eyes see differently.
    const int kPattern = 2000;
    if (pattern == 'r')
        QVERIFY2(rows > kPattern && rows > 3 * std::abs(columns), qPrintable(counts));
    else if (pattern == 'c')
        QVERIFY2(columns > kPattern && columns > 3 * std::abs(rows), qPrintable(counts));
    else if (pattern == 'k')
        QVERIFY2(rows > kPattern && columns > kPattern && rows > 2 * std::abs(diagonals) &&
                     columns > 2 * std::abs(diagonals),
                 qPrintable(counts));
    else
        QVERIFY2(rows + monoRows < 3 * (columns + monoColumns) &&
                     columns + monoColumns < 3 * (rows + monoRows),
                 qPrintable(counts));

    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
    QByteArrayList said;
    for (const QByteArray& line : program.err().split('\n'))
        if (line != "No Connection" && !line.isEmpty())
            said << line;
    QCOMPARE(said, told ? QByteArrayList{kNoStereoVisual} : QByteArrayList());
}

void TestEndToEndStereo::desktopActionsStartEveryMode() {
    const auto actions = desktopActions();
    QStringList names;
    for (const auto& action : actions) {
        // The action's name is the mode it starts, in stereo; nothing else is passed.
        QCOMPARE(action.second,
                 (QStringList{"quadscene", "--stereo", "--stereo-mode", action.first}));
        names << action.first;
    }
    QCOMPARE(names, (QStringList{"quad-buffer", "anaglyph", "side-by-side", "row-interleaved",
                                 "column-interleaved", "checkerboard", "over-under",
                                 "side-by-side-full"}));
}

namespace {

// The first picture the window shows with something drawn in the view, without waiting for
// the quadcopter to be where shown() looks for it; null when none came.
QImage firstPicture(Program& program) {
    QImage image;
    const bool drawn = QTest::qWaitFor(
        [&] {
            image = program.grab();
            if (image.isNull())
                return false;
            int lit = 0;
            for (int y = kViewArea.top(); y <= kViewArea.bottom(); y += 4)
                for (int x = kViewArea.left(); x <= kViewArea.right(); x += 4)
                    lit += (image.pixel(x, y) & 0xffffff) != 0;
            return lit > 1000;
        },
        kTimeoutMs);
    return drawn ? image : QImage();
}

// Pixels where one eye's image has the sphere and the other's the orange wall: red from the
// wall in the left eye's channel, blue from the sphere in the right eye's. No mono picture has
// them.
int anaglyphFringe(const QImage& image) {
    int n = 0;
    for (int y = kViewArea.top(); y <= kViewArea.bottom(); ++y)
        for (int x = kViewArea.left(); x <= kViewArea.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 150 && qBlue(c) > 150 && qGreen(c) < 80;
        }
    return n;
}

// The settings file's place for a run, and the program started with it.
struct ConfigHome {
    QTemporaryDir dir;
    QByteArray was = qgetenv("XDG_CONFIG_HOME");
    QString home = dir.filePath("config");
    QString file = home + "/quadscene/quadscene.ini";
    ConfigHome() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(home)); }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", was); }
};

// Pixels of the note's dark box in the view.
int notePixels(const QImage& image) {
    int n = 0;
    for (int y = kViewArea.top(); y <= kViewArea.bottom(); ++y)
        for (int x = kViewArea.left(); x <= kViewArea.right(); ++x)
            n += image.pixel(x, y) == qRgb(32, 32, 32);
    return n;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestEndToEndStereo::stereoFromTheFirstFrames_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mode");
    QTest::newRow("--stereo") << QStringList{"--stereo"} << QString("quad-buffer");
    for (const auto& action : desktopActions())
        QTest::newRow(qPrintable("desktop action " + action.first))
            << QStringList(action.second.mid(1)) << action.first;
}

void TestEndToEndStereo::stereoFromTheFirstFrames() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, mode);
    Program program;
    QVERIFY(program.startAlone(arguments));
    const QImage first = firstPicture(program);
    QVERIFY2(!first.isNull(), "no picture in the view");
    const QRect left(160, 30, 310, 180), middle(430, 30, 80, 180), right(480, 30, 310, 180);
    const QRect top(160, 5, 630, 172), bottom(160, 177, 630, 172);
    const int rows = steps(first, {0, 1}), columns = steps(first, {1, 0}),
              diagonals = steps(first, {1, 1});
    const QString seen = QString("%1 rows, %2 columns, %3 diagonals; sphere %4 left, %5 "
                                 "right, %6 top, %7 bottom; fringe %8")
                             .arg(rows)
                             .arg(columns)
                             .arg(diagonals)
                             .arg(describe(findSphere(first, left)).constData())
                             .arg(describe(findSphere(first, right)).constData())
                             .arg(describe(findSphere(first, top)).constData())
                             .arg(describe(findSphere(first, bottom)).constData())
                             .arg(anaglyphFringe(first));
    bool stereo = false;
    if (mode == "side-by-side" || mode == "side-by-side-full")
        stereo = findSphere(first, left).blue > 100 && findSphere(first, right).blue > 100 &&
                 findSphere(first, middle).blue == 0;
    else if (mode == "over-under")
        stereo = findSphere(first, top).blue > 100 && findSphere(first, bottom).blue > 100;
    else if (mode == "row-interleaved")
        stereo = rows > 3 * columns;
    // The view is wider than high: a mono picture has fewer steps across columns than rows.
    else if (mode == "column-interleaved")
        stereo = columns > 2 * rows;
    else if (mode == "checkerboard")
        stereo = rows > 2 * diagonals && columns > 2 * diagonals;
    else if (mode == "anaglyph")
        stereo = anaglyphFringe(first) > 20;
    // This display has no stereo visual: quad-buffer says so, before anyone clicked.
    else if (mode == "quad-buffer")
        stereo = QTest::qWaitFor([&] { return program.err().contains(kNoStereoVisual); });
    QVERIFY2(stereo, qPrintable(seen));
    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
}

void TestEndToEndStereo::ctrlSKeepsWhatTheKeysSetForTheNextStart() {
    ConfigHome config;
    QVERIFY(QDir().mkpath(QFileInfo(config.file).path()));
    const QByteArray mine = "# my seat\nmine=1\n[extra]\nkept=2\n";
    {
        QFile file(config.file);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(mine) == mine.size());
    }
    Program program;
    QVERIFY(program.startAlone({"--tracker", "none"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    QVERIFY(program.click(kFloorPoint));
    // quad-buffer, which this display lacks, to anaglyph and side-by-side; stereo on, the eyes
    // swapped, 0.5 farther apart, zero parallax 5 farther.
    QVERIFY(xdotool({"key", "F3", "F3", "F2", "F4", "F6", "F8"}));
    QTest::qWait(300);
    QVERIFY(contentsOf(config.file) == mine);
    QVERIFY(xdotool({"key", "ctrl+s"}));
    const QByteArray kept = mine + "[General]\nstereo=true\nstereo-mode=side-by-side\n"
                                   "swap-eyes=true\neye-separation=4\nzero-parallax=75\n";
    QTRY_COMPARE_WITH_TIMEOUT(contentsOf(config.file), kept, kTimeoutMs);
    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);

    // The next start is in stereo, side by side, from its first pictures.
    Program again;
    QVERIFY(again.startAlone({"--tracker", "none"}));
    const QImage first = firstPicture(again);
    const QRect left(160, 30, 310, 180), middle(430, 30, 80, 180), right(480, 30, 310, 180);
    QVERIFY2(findSphere(first, left).blue > 100 && findSphere(first, right).blue > 100 &&
                 findSphere(first, middle).blue == 0,
             describe(findSphere(first, left)) + " on the left, " +
                 describe(findSphere(first, right)) + " on the right");
    QVERIFY(again.close());
    // Only the keys it does not know, as before; the file is as it was kept.
    const QByteArray path = QFile::encodeName(config.file);
    const QByteArray keys = ", ignored; the keys are stereo, stereo-mode, swap-eyes, "
                            "eye-separation, zero-parallax, tracker, baud, filter, "
                            "filter-min-cutoff, filter-beta and filter-d-cutoff\n";
    QCOMPARE(again.err(), "quadscene: " + path + ": unknown key mine" + keys +
                              "quadscene: " + path + ": unknown key extra/kept" + keys);
    QCOMPARE(contentsOf(config.file), kept);
}

void TestEndToEndStereo::ctrlSWhereTheFileCannotBeWritten() {
    ConfigHome config;
    // A file where the folder would be made.
    {
        QFile blocker(config.home);
        QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("mine\n") == 5);
    }
    Program program;
    QVERIFY(program.startAlone({"--tracker", "none"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    QVERIFY(program.click(kFloorPoint));
    QVERIFY(xdotool({"key", "ctrl+s"}));
    const QByteArray line = "quadscene: cannot keep the stereo settings in " +
                            QFile::encodeName(config.file) + ": cannot make the folder " +
                            QFile::encodeName(config.home) +
                            "/quadscene: Not a directory; it is as it was\n";
    QTRY_COMPARE_WITH_TIMEOUT(program.err(), line, kTimeoutMs);
    // The note is in the view, and then it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(notePixels(program.grab()) > 1000, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(notePixels(program.grab()) == 0, kTimeoutMs);
    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), line);
    QCOMPARE(contentsOf(config.home), QByteArray("mine\n"));
}

void TestEndToEndStereo::onlyQuadBufferAsksForAStereoVisual_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asks");
    QTest::newRow("default") << QStringList() << true;
    QTest::newRow("anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << false;
    QTest::newRow("side-by-side") << QStringList{"--stereo-mode", "side-by-side"} << false;
}

void TestEndToEndStereo::onlyQuadBufferAsksForAStereoVisual() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, asks);
    QTemporaryDir dir;
    const QString trace = dir.filePath("quadscene.trace");
    Program program;
    QVERIFY(program.startTraced(trace, arguments));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);

    QProcess dump;
    dump.start("apitrace", {"dump", "--color=never", trace});
    QVERIFY(dump.waitForFinished(kTimeoutMs));
    QByteArrayList configs; // the visuals asked for
    for (const QByteArray& line : dump.readAllStandardOutput().split('\n'))
        if (line.contains("glXChooseFBConfig("))
            configs << line;
    QVERIFY2(!configs.isEmpty(), "no visual asked for in the trace");
    bool stereo = false;
    for (const QByteArray& c : configs)
        stereo = stereo || c.contains("GLX_STEREO, True");
    QVERIFY2(stereo == asks, configs.first().left(400).constData());
}

QTEST_MAIN(TestEndToEndStereo)
#include "tst_endtoend_stereo.moc"
