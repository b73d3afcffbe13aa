// tst_serialendtoend - the real quadscene program with its tracker on a serial line, a
// pseudo-terminal that the emulated tracker plays (trackeremu --serial): the set-up and one poll
// per tick, the same carry lines as over the emulated USB device at every speed, what a slow line
// says, the line hung up mid-carry and back, a session recorded on the line replayed on either,
// and the stylus steered by hand over the line. And a line that a user hands it wrongly: one that
// another quadscene holds, the program's own terminal or standard streams, a name that is not
// text, a path that is never a line; its attributes put back however the program ends, and its
// hang-up recorded as over USB.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_serialendtoend F.
#include "endtoend.h"
#include "ptypair.h"
#include "quadsceneprogram.h"
#include "xtoplevel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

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

const QByteArray kRest = "0 0 0  0 0 0  -0.33333 -0.33333 0.33333  0";

QString write(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

// The program's lines on standard error, without the emulator's and the link's reports of a
// tracker that is not there.
QList<QByteArray> saidLines(const QByteArray& err) {
    QList<QByteArray> lines = programLines(err);
    lines.removeAll("No Connection");
    return lines;
}

// Ends a process that is still running, and what it started.
void reap(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished();
}

// Ends a process by SIGTERM when the test leaves, as it passes or fails: the emulator hands the
// signal on to the program it runs.
struct TerminateAtEnd {
    QProcess& process;
    ~TerminateAtEnd() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kTimeoutMs))
            reap(process);
    }
};

// What a serial program changes on a line; the rest of struct termios is padding and the line
// discipline.
bool sameAttributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

termios attributesOf(int fd) {
    termios t;
    std::memset(&t, 0, sizeof t);
    tcgetattr(fd, &t);
    return t;
}

// Plays a tracker on a pseudo-terminal of the test's own: every poll gets a resting record.
class PollAnswerer {
public:
    explicit PollAnswerer(const PtyPair& pty)
        : m_pty(pty), m_notifier(pty.master, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { answer(); });
    }
    // Every byte the program has sent.
    const QByteArray& got() const { return m_got; }

private:
    void answer() {
        const QByteArray bytes = m_pty.drain();
        m_got += bytes;
        static const QByteArray record(72, '\0');
        for (int i = bytes.count('p'); i > 0; --i)
            if (::write(m_pty.master, record.constData(), size_t(record.size())) < 0)
                break;
    }

    const PtyPair& m_pty;
    QSocketNotifier m_notifier;
    QByteArray m_got;
};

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
    void secondProgramWaitsForTheLine();
    void ownTerminalIsRefused_data();
    void ownTerminalIsRefused();
    void nullStandardInputIsNoTerminal();
    void attributesPutBackHoweverItEnds_data();
    void attributesPutBackHoweverItEnds();
    void linkNameThatIsNotText();
    void pathThatIsNeverALineSaysSoOnce_data();
    void pathThatIsNeverALineSaysSoOnce();
    void hangUpIsRecordedAsOverUsb_data();
    void hangUpIsRecordedAsOverUsb();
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
    QCOMPARE(programLines(overSerial.err), saidLines(said));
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

void TestSerialEndToEnd::secondProgramWaitsForTheLine() {
    // The emulated tracker on the line, with both programs started beside it.
    QTemporaryDir dir;
    const QString link = dir.filePath("tracker-tty"), log = dir.filePath("commands.bin");
    QProcess tracker;
    TerminateAtEnd endTracker{tracker};
    tracker.start(TRACKEREMU, {"--serial", link, "--log", log, "--", "sleep", "3600"});
    QVERIFY(tracker.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), kTimeoutMs);
    const auto polls = [&] { return int(readAll(log).count('p')); };

    QProcess first, second;
    TerminateAtEnd endFirst{first}, endSecond{second};
    first.start(QUADSCENE, {"--tracker", link});
    QTRY_VERIFY2_WITH_TIMEOUT(polls() >= 5, "the first program does not poll", kTimeoutMs);
    second.start("stdbuf", {"-o0", QUADSCENE, "--tracker", link});
    QByteArray secondOut, secondErr;
    const QByteArray inUse = "quadscene: " + link.toLocal8Bit() +
                             " is in use by another program; waiting for it to be free\n";
    QTRY_VERIFY2_WITH_TIMEOUT(
        (secondErr += second.readAllStandardError()).contains("No Connection"), secondErr,
        kTimeoutMs);
    // Told once, then on as without a tracker while the watch tries the line every second.
    const int pollsBefore = polls();
    QTest::qWait(2500);
    secondErr += second.readAllStandardError();
    secondOut += second.readAllStandardOutput();
    QCOMPARE(secondOut, QByteArray("Conectado"));
    QCOMPARE(saidLines(secondErr), QList<QByteArray>{inUse.trimmed()});
    QVERIFY(secondErr.count("No Connection\n") >= 6 + 2);
    // The first program polls on; the line never saw a second set-up.
    QVERIFY(polls() > pollsBefore);
    QCOMPARE(readAll(log).count(kSetUp), 1);

    // The first lets go: the second takes the line, sets it up and polls.
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(kTimeoutMs));
    const int pollsOfFirst = polls();
    QTRY_VERIFY2_WITH_TIMEOUT((secondOut += second.readAllStandardOutput()) == "ConectadoConectado",
                              secondOut, kTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(polls() >= pollsOfFirst + 5, "the second program does not poll",
                              kTimeoutMs);
    const QByteArray commands = readAll(log);
    QCOMPARE(commands.count(kSetUp), 2);
    QCOMPARE(commands.left(kSetUp.size() + pollsOfFirst + kSetUp.size()),
             kSetUp + QByteArray(pollsOfFirst, 'p') + kSetUp);
    ::kill(pid_t(second.processId()), SIGTERM);
    QVERIFY(second.waitForFinished(kTimeoutMs));
    QCOMPARE(saidLines(secondErr += second.readAllStandardError()),
             QList<QByteArray>{inUse.trimmed()});
    tracker.terminate();
    QVERIFY(tracker.waitForFinished(kTimeoutMs));
}

void TestSerialEndToEnd::ownTerminalIsRefused_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // PTY stands for the terminal's name
    QTest::addColumn<QString>("stream");   // which of the program's streams is the terminal
    QTest::addColumn<QByteArray>("what");
    // setsid -c makes the terminal on its standard input the controlling one.
    QTest::newRow("/dev/tty") << "setsid" << QStringList{"-c", QUADSCENE, "--tracker", "/dev/tty"}
                              << "in" << QByteArray("/dev/tty is this program's own terminal");
    QTest::newRow("its controlling terminal by name")
        << "setsid" << QStringList{"-c",      "sh", "-c", "exec \"$0\" --tracker \"$1\" </dev/null",
                                   QUADSCENE, "PTY"}
        << "in" << QByteArray("PTY is this program's own terminal");
    QTest::newRow("its standard input") << QUADSCENE << QStringList{"--tracker", "PTY"} << "in"
                                        << QByteArray("PTY is this program's standard input");
    QTest::newRow("its standard output") << QUADSCENE << QStringList{"--tracker", "PTY"} << "out"
                                         << QByteArray("PTY is this program's standard output");
    QTest::newRow("its standard error") << QUADSCENE << QStringList{"--tracker", "PTY"} << "err"
                                        << QByteArray("PTY is this program's standard error");
}

void TestSerialEndToEnd::ownTerminalIsRefused() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, stream);
    QFETCH(QByteArray, what);
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    const termios before = attributesOf(pty.slave);
    args.replaceInStrings("PTY", pty.path);
    QProcess p;
    if (stream == "in")
        p.setStandardInputFile(pty.path);
    else if (stream == "out")
        p.setStandardOutputFile(pty.path);
    else
        p.setStandardErrorFile(pty.path);
    p.start(program, args);
    const bool ended = p.waitForFinished(kTimeoutMs);
    reap(p);
    QVERIFY2(ended, "the program took the terminal for its tracker");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    // One line, then the usage; on a terminal each line ends in CR LF.
    const QByteArray err =
        stream == "err" ? pty.drain().replace("\r\n", "\n") : p.readAllStandardError();
    QCOMPARE(err.left(err.indexOf('\n')), "quadscene: --tracker " + what.replace("PTY", pty.path) +
                                              "; name the tracker's serial device.");
    QVERIFY(err.contains("\nUsage: "));
    QVERIFY(sameAttributes(attributesOf(pty.slave), before));
    QVERIFY(stream == "err" || pty.drain().isEmpty());
}

// /dev/null on standard input, as under a service manager, is not a terminal anyone may lose: as
// a tracker it is a port that is not a terminal, not the program's own stream.
void TestSerialEndToEnd::nullStandardInputIsNoTerminal() {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("stdbuf", {"-o0", QUADSCENE, "--tracker", "/dev/null"});
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (out += p.readAllStandardOutput()).contains("Error setting terminal attributes"),
        "no line for a port that is not a terminal", kTimeoutMs);
    QCOMPARE(p.state(), QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(kTimeoutMs));
    QVERIFY(!p.readAllStandardError().contains("standard input"));
}

void TestSerialEndToEnd::attributesPutBackHoweverItEnds_data() {
    QTest::addColumn<int>("signal"); // 0: the window is closed
    QTest::addColumn<bool>("twice"); // a second signal while the program is held up
    QTest::newRow("window closed") << 0 << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("a second SIGTERM") << int(SIGTERM) << true;
}

void TestSerialEndToEnd::attributesPutBackHoweverItEnds() {
    QFETCH(int, signal);
    QFETCH(bool, twice);
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    const termios before = attributesOf(pty.slave);
    PollAnswerer tracker(pty);
    QStringList args{"--tracker", pty.path};
    // Recording into a FIFO whose reader stops reading holds the program in a write, where no
    // quit of the event loop reaches it.
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath("rec.fifo").toLocal8Bit();
    int reader = -1;
    if (twice) {
        QVERIFY(mkfifo(fifo.constData(), 0600) == 0);
        reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);
        args << "--record-stylus" << fifo;
    }
    QProcess p;
    p.start(QUADSCENE, args);
    // Set up and polling: the window is there, and the line raw.
    QTRY_VERIFY2_WITH_TIMEOUT(tracker.got().startsWith(kSetUp + "pp"), tracker.got(), kTimeoutMs);
    QVERIFY(!sameAttributes(attributesOf(pty.slave), before));
    if (signal == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!topLevelGeometry(kWindowClass).isEmpty(), kTimeoutMs);
        QVERIFY(closeTopLevel(kWindowClass));
    } else if (twice) {
        // Held up: the FIFO holds something, unchanged for several write intervals.
        int held = 0, last = -1;
        QElapsedTimer clock;
        clock.start();
        while (held < 4 && clock.elapsed() < 2 * kTimeoutMs) {
            QTest::qWait(250);
            int queued = 0;
            ioctl(reader, FIONREAD, &queued);
            held = queued > 0 && queued == last ? held + 1 : 0;
            last = queued;
        }
        QVERIFY2(held >= 4, "the program was not held up by the FIFO");
        ::kill(pid_t(p.processId()), signal);
        QTest::qWait(300);
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), signal);
    } else {
        ::kill(pid_t(p.processId()), signal);
    }
    const bool ended = p.waitForFinished(kTimeoutMs);
    reap(p);
    if (reader >= 0)
        ::close(reader);
    QVERIFY2(ended, "the program did not end");
    if (signal == 0) {
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    } else {
        // Ended by the signal, as if it had never been caught.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), signal);
    }
    QVERIFY2(sameAttributes(attributesOf(pty.slave), before), "the line was left raw");
}

void TestSerialEndToEnd::linkNameThatIsNotText() {
    QTemporaryDir dir;
    QProcess p;
    // Through the shell, as a user types it: QProcess would pass the name as text.
    p.start("bash", {"-c",
                     "exec \"$0\" --stop-at-end --script \"$1\" --serial \"$3\"$'/trk\\xe9' -- "
                     "stdbuf -o0 \"$2\" --tracker \"$3\"$'/trk\\xe9'",
                     TRACKEREMU, TEST_DATA "/grab.txt", QUADSCENE, dir.path()});
    QVERIFY(p.waitForFinished(3 * kTimeoutMs));
    const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, err);
    QVERIFY2(out.startsWith("Conectado") && out.count('\n') == 2 * 12, out);
    QCOMPARE(programLines(err), QList<QByteArray>());
}

void TestSerialEndToEnd::pathThatIsNeverALineSaysSoOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("out"); // what standard output says, PATH for the path
    QTest::addColumn<QByteArray>("err"); // the program's lines on standard error
    QTest::newRow("a directory")
        << "directory" << QByteArray("Conectado")
        << QByteArray("Error connecting to tracker.\nDo you have necessary permissions to access "
                      "PATH?");
    QTest::newRow("a regular file")
        << "file" << QByteArray("Error setting terminal attributes\nConectado") << QByteArray();
    QTest::newRow("a link that is a regular file after a hang-up")
        << "hang-up" << QByteArray("ConectadoError setting terminal attributes\n")
        << QByteArray(kLost);
}

void TestSerialEndToEnd::pathThatIsNeverALineSaysSoOnce() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QString path = dir.filePath("tracker-tty");
    QProcess tracker, program;
    TerminateAtEnd endTracker{tracker}, endProgram{program};
    if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("tracker-tty"));
    } else if (kind == "file") {
        write(path, "");
    } else {
        // The tracker leaves the line for good at the fourth poll; its link then names a file.
        const QString script = write(dir.filePath("script.txt"), "hold 3 " + kRest + "\nunplug\n");
        tracker.start(TRACKEREMU, {"--serial", path, "--script", script, "--", "sleep", "3600"});
        QVERIFY(tracker.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), kTimeoutMs);
    }
    program.start("stdbuf", {"-o0", QUADSCENE, "--tracker", path});
    QByteArray said;
    if (kind == "hang-up") {
        QTRY_VERIFY2_WITH_TIMEOUT((said += program.readAllStandardError()).contains(kLost), said,
                                  kTimeoutMs);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFile::link(write(dir.filePath("file"), ""), path));
    }
    // The first failure is said at once; over the next seconds the path is tried again and
    // again, or not at all.
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("No Connection"),
                             kTimeoutMs);
    QTest::qWait(3500);
    said += program.readAllStandardError();
    const QByteArray printed = program.readAllStandardOutput();
    const QByteArray name = path.toLocal8Bit();
    QCOMPARE(printed, out.replace("PATH", name));
    QList<QByteArray> expected;
    for (const QByteArray& line : err.replace("PATH", name).split('\n'))
        if (!line.isEmpty())
            expected << line;
    QCOMPARE(saidLines(said), expected);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(kTimeoutMs));
    if (tracker.state() != QProcess::NotRunning) {
        tracker.terminate();
        QVERIFY(tracker.waitForFinished(kTimeoutMs));
    }
}

void TestSerialEndToEnd::hangUpIsRecordedAsOverUsb_data() {
    QTest::addColumn<int>("baud"); // 0: over USB
    QTest::newRow("USB") << 0;
    QTest::newRow("serial line") << 115200;
}

void TestSerialEndToEnd::hangUpIsRecordedAsOverUsb() {
    QFETCH(int, baud);
    QTemporaryDir dir;
    const QString script = write(dir.filePath("script.txt"),
                                 "hold 10 " + kRest + "\nunplug 1\nhold 10 " + kRest + "\n");
    const QString recording = dir.filePath("session.txt");
    const Finished f = session(script, baud, {"--record-stylus", recording});
    QCOMPARE(f.status, 0);
    QCOMPARE(saidLines(f.err), QList<QByteArray>{kLost});
    // The poll that found the tracker gone delivered its absence: one step, no time-out before.
    const QList<QByteArray> steps = recordedSteps(readAll(recording));
    QCOMPARE(steps.size(), 10 + 1 + 10);
    QCOMPARE(steps.mid(0, 10), QVector<QByteArray>(10, kRest).toList());
    QVERIFY2(steps[10].startsWith("unplug "), steps[10]);
    QCOMPARE(steps.mid(11), QVector<QByteArray>(10, kRest).toList());
}

QTEST_MAIN(TestSerialEndToEnd)
#include "tst_serialendtoend.moc"
