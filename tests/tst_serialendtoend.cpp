// tst_serialendtoend - the real quadscene program with its tracker on a serial line, a
// pseudo-terminal that the emulated tracker plays (trackeremu --serial): the set-up and one poll
// per tick, the same carry lines as over the emulated USB device at every speed, what a slow line
// says, the line hung up mid-carry and back, a session recorded on the line replayed on either,
// and the stylus steered by hand over the line.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_serialendtoend F.
#include "trackersetup.h"
#include "xtoplevel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>

namespace {

const QByteArray kSetUp = trackerSetUpBytes();
const char kWindowClass[] = "quadscene";
// What a loaded machine may take; a passing run waits far less.
const int kTimeoutMs = 10000;
// The 15 ms tick gives 66.7 ticks a second at most; the rest is room for the measuring.
const double kMaxTicksPerSecond = 75;
const double kMinTicksPerSecond = 20;

const QByteArray kLost = "quadscene: tracker lost; waiting for it to come back";
const QByteArray kEmulator = "trackeremu: ";

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// quadscene with its tracker on the emulated serial line, ended by closing its window.
class Program {
public:
    Program() : m_link(m_dir.filePath("tracker-tty")), m_log(m_dir.filePath("commands.bin")) {}
    ~Program() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // Standard output unbuffered, so that a line is there as soon as it is printed. A script
    // named "hand" is the stylus steered in the emulator's window.
    bool start(const QString& script, int baud) {
        QStringList args{"--serial", m_link, "--log", m_log};
        if (script == "hand")
            args << "--hand";
        else if (!script.isEmpty())
            args << "--script" << script;
        args << "--"
             << "stdbuf"
             << "-o0" << QUADSCENE << "--tracker" << m_link << "--baud" << QString::number(baud);
        m_process.start(TRACKEREMU, args);
        return m_process.waitForStarted();
    }

    QByteArray log() const { return readAll(m_log); }
    // The set-up holds no 'p'.
    int polls() const { return int(log().count('p')); }

    const QByteArray& out() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }
    const QByteArray& err() {
        m_process.waitForReadyRead(0);
        m_err += m_process.readAllStandardError();
        return m_err;
    }

    bool close() {
        if (!closeTopLevel(kWindowClass) || !m_process.waitForFinished(kTimeoutMs))
            return false;
        out();
        err();
        return m_process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return m_process.exitCode(); }

private:
    QTemporaryDir m_dir;
    QString m_link, m_log;
    QProcess m_process;
    QByteArray m_out, m_err;
};

struct Finished {
    int status; // exit code, or -1 when it did not end normally in time
    QByteArray out, err;
};

Finished runToTheEnd(const QStringList& args) {
    QProcess p;
    p.start(TRACKEREMU, args);
    if (!p.waitForFinished(4 * kTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, p.readAllStandardOutput(), "did not end: " + p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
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
    return runToTheEnd(args + programArgs);
}

template <typename Count> double ratePerSecond(Count count) {
    const int before = count();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    return (count() - before) / (clock.nsecsElapsed() / 1e9);
}

QByteArray carried(const QList<QVector<double>>& centres) {
    QByteArray text;
    for (const QVector<double>& c : centres)
        text += QString::asprintf("%f   %f   %f   \n\n", c[0], c[1], c[2]).toLatin1();
    return text;
}

QList<QByteArray> programLines(const QByteArray& err) {
    QList<QByteArray> lines;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith(kEmulator))
            lines << line;
    return lines;
}

// When the emulator put the line back, in seconds of the monotonic clock.
double lineBack(const QByteArray& err) {
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith(kEmulator + "[") && line.endsWith("] tracker on the line"))
            return line.mid(kEmulator.size() + 1, line.indexOf(']') - kEmulator.size() - 1)
                .toDouble();
    return -1;
}

double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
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
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run this test on an X server (ctest does)");
    QVERIFY2(QProcess::execute("xdotool", {"version"}) == 0,
             "xdotool is missing: scripts/setup.sh");
    QVERIFY2(topLevelGeometry(kWindowClass).isEmpty(), "a quadscene window is already open");
}

void TestSerialEndToEnd::setUpThenOnePollPerTick() {
    Program program;
    QVERIFY(program.start(QString(), 115200));
    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() >= 10, "no polls reached the tracker", kTimeoutMs);
    const double rate = ratePerSecond([&] { return program.polls(); });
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

    const Finished overSerial = session(TEST_DATA "/grab.txt", baud);
    QCOMPARE(overSerial.status, 0);
    QCOMPARE(overSerial.out, overUsb.out);
    QCOMPARE(programLines(overSerial.err), programLines(said));
}

void TestSerialEndToEnd::hangUpDuringCarryThenBack() {
    // Request numbers in data/endtoend/replug-carry.txt: the 28th takes the line away for 5 s.
    const int kBeforeHangUp = 28;
    Program program;
    QVERIFY(program.start(TEST_DATA "/replug-carry.txt", 115200));
    QTRY_VERIFY2_WITH_TIMEOUT(program.err().contains(kLost), "the loss was not reported",
                              kTimeoutMs);
    QVERIFY2(lineBack(program.err()) < 0, "the line came back before the loss was seen");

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
    QTRY_VERIFY_WITH_TIMEOUT(lineBack(program.err()) > 0, kTimeoutMs);
    const double latency = firstPoll - lineBack(program.err());
    qInfo("first poll %.0f ms after the serial line came back", latency * 1000);
    // The path is tried once a second.
    QVERIFY2(latency >= 0 && latency < 1.5, QByteArray::number(latency));

    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() >= kBeforeHangUp + 23 + 10, "polls did not resume",
                              kTimeoutMs);
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    // As over USB: the carry ends with the line, and a fresh grab carries once it is back.
    QCOMPARE(program.out(), "Conectado" +
                                carried({{0, 10, 0},
                                         {0.8, 10, 0},
                                         {1.6, 10, 0},
                                         {1.6, 10, 0},
                                         {1.6, 10, 0},
                                         {1.6, 10, 0},
                                         {1.6, 10, 0}}) +
                                "Conectado" + carried({{0, 10, 0}, {0.4, 10, 0}, {0.4, 10, 0}}));
    const QByteArray log = program.log();
    QCOMPARE(log.left(setUpAgain.size()), setUpAgain);
    QCOMPARE(log.mid(setUpAgain.size()), QByteArray(log.size() - setUpAgain.size(), 'p'));

    // One line for the loss, then two reports a tick until it was back.
    const QList<QByteArray> lines = programLines(program.err());
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), kLost);
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines[i], QByteArray("No Connection"));
    QVERIFY2(lines.size() % 2 == 1 && lines.size() > 2 * 20, QByteArray::number(lines.size()));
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
    QVERIFY(program.start("hand", 115200));
    QRect hand;
    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() > 10 &&
                                  !(hand = topLevelGeometry("trackeremu")).isEmpty(),
                              "the stylus window did not come up", kTimeoutMs);
    // On the pad, left of its middle: room to drag either way.
    const QPoint pad = hand.topLeft() + QPoint(120, 130);
    auto drag = [&](const char* button, QPoint by) {
        QStringList args{"mousemove", QString::number(pad.x()), QString::number(pad.y()),
                         "mousedown", button};
        for (int step = 1; step <= 4; ++step)
            args << "sleep"
                 << "0.05"
                 << "mousemove" << QString::number(pad.x() + by.x() * step / 4)
                 << QString::number(pad.y() + by.y() * step / 4);
        args << "sleep"
             << "0.05"
             << "mouseup" << button;
        return QProcess::execute("xdotool", args) == 0;
    };

    // Aimed at the quadcopter by a right drag, grabbed with Space, carried 2 to the right by a
    // left drag of 40 pixels: as over USB.
    QVERIFY(drag("3", QPoint(50, -70)));
    const int aimedAt = program.polls();
    QTRY_VERIFY_WITH_TIMEOUT(program.polls() > aimedAt + 5, kTimeoutMs);
    QCOMPARE(program.out(), QByteArray("Conectado"));
    QCOMPARE(QProcess::execute("xdotool", {"mousemove", QString::number(pad.x()),
                                           QString::number(pad.y()), "key", "space"}),
             0);
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().startsWith("Conectado" + carried({{0, 10, 0}})),
                              program.out().constData(), kTimeoutMs);
    QVERIFY(drag("1", QPoint(40, 0)));
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().endsWith(carried({{2, 10, 0}})),
                              program.out().constData(), kTimeoutMs);

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());
}

QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serialendtoend.moc"
