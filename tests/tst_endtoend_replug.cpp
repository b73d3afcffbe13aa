// tst_endtoend_replug - the real quadscene program while the emulated tracker leaves the bus and
// comes back, and when it arrives only after the program has started.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_replug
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

class TestEndToEndReplug : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unplugDuringCarryThenPlugBack();
    void startWithoutTrackerThenPlugIn();
};

void TestEndToEndReplug::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndReplug::unplugDuringCarryThenPlugBack() {
    // Request numbers in data/endtoend/replug-carry.txt.
    const int kUnplugged = 28, kAfterReturn = 23;
    Program program;
    QVERIFY(program.startWithTracker(TEST_DATA "/replug-carry.txt"));
    QTRY_VERIFY2_WITH_TIMEOUT(program.err().contains(kLost), "the loss was not reported",
                              kTimeoutMs);
    QVERIFY2(program.shown(), "no scene on the screen");

    // Away: every tick reports the missing link, at the timer's pace, and keys still fly.
    const auto reports = [&] { return int(program.err().count("No Connection\n")); };
    const double goneRate = ratePerSecond([&] { return reports() / 2; });
    const Sphere before = findSphere(program.grab(), kViewArea);
    QVERIFY(program.click(kFloorPoint));
    QVERIFY(xdotool({"key", "j", "j", "j", "j", "j", "j", "j", "j", "j", "j"}));
    Sphere right;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (right = findSphere(program.grab(), kViewArea)).centre.x() - before.centre.x() > 20,
        describe(before) + " before, " + describe(right) + " after J", kTimeoutMs);
    QVERIFY2(onTheBus(program.err()).isEmpty(),
             "the tracker came back before the keys were tried without it: a loaded machine?");

    // Back: set up again, polled again, and a fresh grab carries and lets go.
    const QByteArray setUp = kSetUp + QByteArray(kUnplugged, 'p') + kSetUp;
    QTRY_VERIFY2_WITH_TIMEOUT(program.log().size() >= setUp.size() + kAfterReturn + 10,
                              "polls did not resume", kTimeoutMs);
    const double backRate = ratePerSecond([&] { return program.polls(); });
    qInfo("%.1f ticks per second while the tracker is away, %.1f polls per second once it is back",
          goneRate, backRate);

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    checkCarryAcrossLoss(program.out(), program.log(), program.err(), setUp);
    if (QTest::currentTestFailed())
        return;
    // A tick that waited for a 50 ms time-out could not come more than 20 times a second;
    // tst_tracking times the ticks themselves, which a loaded machine does not blur.
    QVERIFY2(goneRate > kMinTicksPerSecond && goneRate <= kMaxTicksPerSecond,
             QByteArray::number(goneRate));
}

void TestEndToEndReplug::startWithoutTrackerThenPlugIn() {
    Program program;
    QVERIFY(program.startWithTracker(TEST_DATA "/absent-then-grab.txt"));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    QCOMPARE(program.out(), QByteArray("Error opening USB connection\nConectado"));
    const double goneRate =
        ratePerSecond([&] { return int(program.err().count("No Connection\n")) / 2; });
    QVERIFY2(onTheBus(program.err()).isEmpty(),
             "the tracker came before the ticks without it were counted: a loaded machine?");

    // From the tracker's arrival to the first request after its set-up, watched closely.
    double firstPoll = 0;
    for (QElapsedTimer wait; !wait.isValid() || wait.elapsed() < kTimeoutMs; QTest::qWait(1)) {
        if (!wait.isValid())
            wait.start();
        if (program.log().size() > kSetUp.size()) {
            firstPoll = monotonicSeconds();
            break;
        }
    }
    QVERIFY2(firstPoll > 0, "no poll after the tracker came");
    QTRY_VERIFY_WITH_TIMEOUT(onTheBus(program.err()).size() == 1, kTimeoutMs);
    const double latency = firstPoll - onTheBus(program.err()).first();
    qInfo("first poll %.0f ms after the tracker came on the bus", latency * 1000);
    QVERIFY2(latency >= 0 && latency < 1.0, QByteArray::number(latency));

    const double rate = ratePerSecond([&] { return program.polls(); });
    qInfo("%.1f ticks per second before the tracker came, %.1f polls per second after", goneRate,
          rate);
    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() >= 20 + 3 + 10, "the script did not run through",
                              kTimeoutMs);
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), "Error opening USB connection\nConectado" + QByteArray("Conectado") +
                                carried({{0, 10, 0}, {0.4, 10, 0}, {0.4, 10, 0}}));
    // The set-up once, when the tracker came; the one at start-up had nowhere to go.
    const QByteArray log = program.log();
    QCOMPARE(log.left(kSetUp.size()), kSetUp);
    QCOMPARE(log.mid(kSetUp.size()), QByteArray(log.size() - kSetUp.size(), 'p'));
    const QList<QByteArray> lines = programLines(program.err());
    for (const QByteArray& line : lines)
        QCOMPARE(line, QByteArray("No Connection"));
    QVERIFY2(lines.size() >= 6 + 2 * 20 && lines.size() % 2 == 0, QByteArray::number(lines.size()));
    QVERIFY2(goneRate > kMinTicksPerSecond && goneRate <= kMaxTicksPerSecond,
             QByteArray::number(goneRate));
}

QTEST_MAIN(TestEndToEndReplug)
#include "tst_endtoend_replug.moc"
