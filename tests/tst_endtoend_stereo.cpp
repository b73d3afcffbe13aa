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
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestEndToEndStereo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stereoSwitchInEachMode_data();
    void stereoSwitchInEachMode();
    void desktopActionsStartEveryMode();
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
        const QStringList arguments = action.second.mid(1);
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

    // On, off and on again, clicked as a user would; each waits for a few ticks to draw. Started
    // with --stereo, it is on already: off and on again.
    const int clicks = arguments.contains("--stereo") ? 2 : 3;
    for (int i = 0; i < clicks; ++i) {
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
    const int rows = steps(stereo, {0, 1}), columns = steps(stereo, {1, 0}),
              diagonals = steps(stereo, {1, 1});
    const QString counts = QString("%1 rows, %2 columns, %3 diagonals, mono %4 rows")
                               .arg(rows)
                               .arg(columns)
                               .arg(diagonals)
                               .arg(steps(mono, {0, 1}));
    if (pattern == 'r')
        QVERIFY2(rows > 3 * columns, qPrintable(counts));
    else if (pattern == 'c')
        QVERIFY2(columns > 3 * rows, qPrintable(counts));
    else if (pattern == 'k')
        QVERIFY2(rows > 2 * diagonals && columns > 2 * diagonals, qPrintable(counts));
    else
        QVERIFY2(rows < 3 * columns && columns < 3 * rows, qPrintable(counts));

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
