// tst_serialendtoend - the real quadscene program with its tracker on a serial line, a
// pseudo-terminal that the emulated tracker plays (trackeremu --serial): the set-up and one poll
// per tick, the same carry lines as over the emulated USB device at every speed, what a slow line
// says, the line hung up mid-carry and back, a session recorded on the line replayed on either,
// and the stylus steered by hand over the line.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_serialendtoend F.
#include "endtoend.h"
#include "quadsceneprogram.h"
#include "xtoplevel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Polls the tracker has had: the set-up, sent again after a hang-up, holds no 'p'.
int polls(const Program& program) {
    return int(program.log().count('p'));
}

// A script served until it runs out, the tracker on USB (baud 0) or on the serial line.
Finished session(const QString& script, int baud, const QStringList& programArgs = {}) {
    QTemporaryDir dir;
    const QString link = dir.filePath("tracker-tty");
    QStringList args{"--stop-at-end", "--script", script};
    if (baud > 0)
        args << "--serial" << link;
    // The end of the script ends the program with SIGTERM: what it printed must be out by then.
    args << "--"
         << "stdbuf"
         << "-o0" << QUADSCENE;
    if (baud > 0)
        args << "--tracker" << link << "--baud" << QString::number(baud);
    return runToTheEnd(TRACKEREMU, args + programArgs);
}

} // namespace

class TestSerialEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void setUpThenOnePollPerTick();
    void carryLinesAsOverUsb_data();
    void carryLinesAsOverUsb();
    void hangUpDuringCarryThenBack();
    void recordedSessionReplaysOnEitherLine();
    void stylusByHandGrabsAndCarries();
};

void TestSerialEndToEnd::initTestCase() {
    checkEndToEndSetting();
}

void TestSerialEndToEnd::setUpThenOnePollPerTick() {
    Program program;
    QVERIFY(program.startOnSerialLine(QString(), 115200));
    QTRY_VERIFY2_WITH_TIMEOUT(polls(program) >= 10, "no polls reached the tracker", kTimeoutMs);
    const double rate = ratePerSecond([&] { return polls(program); });
    qInfo("%.1f polls per second over the emulated serial line at 115200", rate);
    QVERIFY2(rate >= kMinTicksPerSecond && rate <= kMaxTicksPerSecond, QByteArray::number(rate));

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), QByteArray("Conectado"));
    QCOMPARE(program.err(), QByteArray());
    const QByteArray log = program.log();
    QCOMPARE(log.left(kSetUp.size()), kSetUp);
    QCOMPARE(log.mid(kSetUp.size()), QByteArray(log.size() - kSetUp.size(), 'p'));
}

void TestSerialEndToEnd::carryLinesAsOverUsb_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("said"); // on standard error
    const auto slow = [](int baud, int lineMs, double ticks) {
        return QString::asprintf("quadscene: at %d baud a poll holds the line for %d ms, so the "
                                 "tracker is read at most %.1f times a second (the view ticks "
                                 "66.7 times); a faster --baud reads it more often\n",
                                 baud, lineMs, ticks)
            .toLatin1();
    };
    QTest::newRow("115200") << 115200 << QByteArray();
    QTest::newRow("57600") << 57600 << QByteArray();
    QTest::newRow("19200") << 19200 << slow(19200, 38, 26.3);
    // A record takes longer than a USB time-out here: without a longer wait none would arrive.
    QTest::newRow("9600") << 9600 << slow(9600, 76, 13.2);
}

void TestSerialEndToEnd::carryLinesAsOverUsb() {
    QFETCH(int, baud);
    QFETCH(QByteArray, said);
    static const Finished overUsb = session(TEST_DATA "/grab.txt", 0);
    QCOMPARE(overUsb.status, 0);
    QVERIFY2(overUsb.out.count('\n') == 2 * 12, overUsb.out.constData());

    // A reply later than its time-out is dropped, as it must be, and at the slow speeds, where the
    // line leaves 25 ms to spare, a loaded machine can now and then make one late: its carry line
    // is then missing. A few sessions, then: one that lost no reply must agree line for line,
    // and a lost reply never turns a wrong line right.
    Finished overSerial;
    for (int tries = 0; tries < 3; ++tries) {
        overSerial = session(TEST_DATA "/grab.txt", baud);
        if (overSerial.status != 0 || overSerial.out == overUsb.out)
            break;
    }
    QCOMPARE(overSerial.status, 0);
    QCOMPARE(overSerial.out, overUsb.out);
    QCOMPARE(programLines(overSerial.err), programLines(said));
}

void TestSerialEndToEnd::hangUpDuringCarryThenBack() {
    // Request numbers in data/endtoend/replug-carry.txt: the 28th takes the line away for 5 s.
    const int kBeforeHangUp = 28;
    Program program;
    QVERIFY(program.startOnSerialLine(TEST_DATA "/replug-carry.txt", 115200));
    QTRY_VERIFY2_WITH_TIMEOUT(program.err().contains(kLost), "the loss was not reported",
                              kTimeoutMs);
    QVERIFY2(onTheLine(program.err()).isEmpty(), "the line came back before the loss was seen");

    // From the line's return to the first request after the set-up, watched closely.
    const QByteArray setUpAgain = kSetUp + QByteArray(kBeforeHangUp, 'p') + kSetUp;
    double firstPoll = 0;
    for (QElapsedTimer wait; !wait.isValid() || wait.elapsed() < 2 * kTimeoutMs; QTest::qWait(1)) {
        if (!wait.isValid())
            wait.start();
        if (program.log().size() > setUpAgain.size()) {
            firstPoll = monotonicSeconds();
            break;
        }
    }
    QVERIFY2(firstPoll > 0, "no poll after the line came back");
    QTRY_VERIFY_WITH_TIMEOUT(!onTheLine(program.err()).isEmpty(), kTimeoutMs);
    const double latency = firstPoll - onTheLine(program.err()).first();
    qInfo("first poll %.0f ms after the serial line came back", latency * 1000);
    // The path is tried once a second.
    QVERIFY2(latency >= 0 && latency < 1.5, QByteArray::number(latency));

    QTRY_VERIFY2_WITH_TIMEOUT(polls(program) >= kBeforeHangUp + 23 + 10, "polls did not resume",
                              kTimeoutMs);
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    // As over USB: the carry ends with the line, and a fresh grab carries once it is back.
    checkCarryAcrossLoss(program.out(), program.log(), program.err(), setUpAgain);
}

void TestSerialEndToEnd::recordedSessionReplaysOnEitherLine() {
    QTemporaryDir dir;
    const QString recording = dir.filePath("serial-session.txt");
    const Finished recorded =
        session(TEST_DATA "/grab.txt", 115200, {"--record-stylus", recording});
    QCOMPARE(recorded.status, 0);
    QCOMPARE(recorded.err, QByteArray());
    QVERIFY2(recorded.out.count('\n') == 2 * 12, recorded.out.constData());

    // Replayed, the recording gives the same carry lines over USB and over the serial line.
    const Finished overUsb = session(recording, 0);
    QCOMPARE(overUsb.status, 0);
    QCOMPARE(overUsb.out, recorded.out);
    const Finished overSerial = session(recording, 57600);
    QCOMPARE(overSerial.status, 0);
    QCOMPARE(overSerial.out, recorded.out);
}

void TestSerialEndToEnd::stylusByHandGrabsAndCarries() {
    Program program;
    QVERIFY(program.startByHandOnSerialLine(115200));
    QRect hand;
    QTRY_VERIFY2_WITH_TIMEOUT(polls(program) > 10 &&
                                  !(hand = topLevelGeometry("trackeremu")).isEmpty(),
                              "the stylus window did not come up", kTimeoutMs);
    // On the pad, left of its middle: room to drag either way.
    const QPoint pad = hand.topLeft() + QPoint(120, 130);

    // Aimed at the quadcopter by a right drag, grabbed with Space, carried 2 to the right by a
    // left drag of 40 pixels: as over USB.
    QVERIFY(dragOnPad(pad, "3", QPoint(50, -70)));
    // Polls going on say nothing of the drag: under load the hand window may take it in later,
    // and a press that came with the aim would test the ray the tick before. The sphere drawn
    // red says the program's ray is on the quadcopter.
    Sphere aimed;
    QTRY_VERIFY2_WITH_TIMEOUT((aimed = findSphere(program.grab(), kViewArea)).red > 300,
                              describe(aimed), kTimeoutMs);
    QCOMPARE(program.out(), QByteArray("Conectado"));
    QCOMPARE(QProcess::execute("xdotool", {"mousemove", QString::number(pad.x()),
                                           QString::number(pad.y()), "key", "space"}),
             0);
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().startsWith("Conectado" + carried({{0, 10, 0}})),
                              program.out().constData(), kTimeoutMs);
    QVERIFY(dragOnPad(pad, "1", QPoint(40, 0)));
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().endsWith(carried({{2, 10, 0}})),
                              program.out().constData(), kTimeoutMs);

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());
}

QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serialendtoend.moc"
