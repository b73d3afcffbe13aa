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
    void onlyQuadBufferAsksForAStereoVisual_data();
    void onlyQuadBufferAsksForAStereoVisual();
};

void TestEndToEndStereo::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndStereo::stereoSwitchInEachMode_data() {
    QTest::addColumn<QStringList>("arguments");
    // Xvfb has no stereo visual: quad-buffer mode says so, once, however often stereo goes on.
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("halves"); // stereo shows the quadcopter in both halves of the view
    QTest::newRow("default") << QStringList() << true << false;
    QTest::newRow("quad-buffer") << QStringList{"--stereo-mode", "quad-buffer"} << true << false;
    QTest::newRow("anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << false << false;
    QTest::newRow("side-by-side") << QStringList{"--stereo-mode", "side-by-side"} << false << true;
}

void TestEndToEndStereo::stereoSwitchInEachMode() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, told);
    QFETCH(bool, halves);
    Program program;
    QVERIFY(program.startAlone(arguments));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    // Where the mono view has the sphere, and the left and right halves of the view.
    const QRect middle(430, 30, 80, 180), left(160, 30, 310, 180), right(480, 30, 310, 180);
    QVERIFY(findSphere(program.grab(), middle).blue > 300);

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

    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
    QByteArrayList said;
    for (const QByteArray& line : program.err().split('\n'))
        if (line != "No Connection" && !line.isEmpty())
            said << line;
    QCOMPARE(said, told ? QByteArrayList{kNoStereoVisual} : QByteArrayList());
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
