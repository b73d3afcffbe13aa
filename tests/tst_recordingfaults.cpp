// tst_recordingfaults - the real quadscene recording a stylus session where things go wrong: a
// tracker that leaves for no time at all, a reader that stops reading, a program whose end waits
// for one and is stopped twice, files that cannot be written at start-up or fail later (full
// device, full file system, pipes, FIFOs, a second writer, the program's own output), a file
// name that is not text, replays recorded again and again, a start without a tracker, and
// platforms that do not exist or cannot start.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_recordingfaults F.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a loaded machine may take; a passing run waits far less.
const int kTimeoutMs = 20000;
// The program's tick.
const double kTickSeconds = 0.015;
// What a loaded machine may add to timing a tracker's return, beyond the tick: the emulator's
// return runs late and the program's looks spread out (half of that counts).
const double kLoadSeconds = 0.030;

const QByteArray kRest = "0 0 0  0 0 0  -0.33333 -0.33333 0.33333  0";
const QByteArray kPress = "5 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1";

struct Finished {
    int status; // exit code, or -1 when it did not end normally in time
    QByteArray out, err;
};

Finished finish(QProcess& p, int timeoutMs = kTimeoutMs) {
    // One already reaped has no process id left: kill(0) would end the test's whole group.
    if (p.state() != QProcess::NotRunning && !p.waitForFinished(timeoutMs)) {
        // Ends it and what it started: the emulator hands SIGTERM on, a stuck program needs more.
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        return {-1, p.readAllStandardOutput(), "did not end: " + p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

Finished run(const QString& program, const QStringList& args, int timeoutMs = kTimeoutMs) {
    QProcess p;
    p.start(program, args);
    return finish(p, timeoutMs);
}

// quadscene under the emulated tracker, recording until the script runs out.
// For a shell line that runs the emulator (E) with a script (S) around quadscene (Q) in folder D.
QProcessEnvironment shellEnvironment(const QString& folder, const QString& script) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("D", folder);
    env.insert("E", TRACKEREMU);
    env.insert("Q", QUADSCENE);
    env.insert("S", script);
    return env;
}

// quadscene with `args`, and QT_QPA_PLATFORM set to `platform` unless that is empty.
Finished runOnPlatform(const QStringList& args, const QString& platform) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    p.setProcessEnvironment(env);
    p.start(QUADSCENE, args);
    return finish(p);
}

QStringList recording(const QString& script, const QString& file) {
    return {"--stop-at-end", "--script", script, "--", QUADSCENE, "--record-stylus", file};
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString write(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

QList<QByteArray> steps(const QByteArray& recording) {
    QList<QByteArray> out;
    for (const QByteArray& line : recording.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out << line;
    return out;
}

// The program's lines on standard error, without the emulator's and the link's reports of a
// tracker that is not there.
QList<QByteArray> programLines(const QByteArray& err) {
    QList<QByteArray> lines;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith("trackeremu: ") && line != "No Connection")
            lines << line;
    return lines;
}

// Seconds of a timed unplug step, or -1.
double awaySeconds(const QByteArray& step) {
    return step.startsWith("unplug ") ? step.mid(7).toDouble() : -1;
}

// A sample whose x counts the steps of a ramp; the rest are long constants, so that a step takes
// some 100 bytes and a buffer fills in a few seconds of ticks.
QByteArray counted(int x) {
    return QByteArray::number(x) + " 0.12345678 -0.87654321  0.11111111 -0.22222222 0.33333333  "
                                   "-0.33333 -0.33333 0.33333  0";
}

// Whether each step's x is one more than the last one's, from 0: no step lost or cut.
bool countsOnFromZero(const QList<QByteArray>& steps) {
    for (int i = 0; i < steps.size(); ++i)
        if (qRound(steps[i].left(steps[i].indexOf(' ')).toDouble()) != i)
            return false;
    return !steps.isEmpty();
}

// A FIFO with a reader that takes nothing until told, in one page: a program's writes fill it at
// once.
int slowReader(const QByteArray& fifo) {
    if (mkfifo(fifo.constData(), 0600) != 0)
        return -1;
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0)
        fcntl(reader, F_SETPIPE_SZ, 4096);
    return reader;
}

// Waits until the pipe holds something and has not changed for several write intervals.
bool pipeStaysFull(int reader) {
    int held = 0, last = -1;
    QElapsedTimer clock;
    clock.start();
    while (held < 4 && clock.elapsed() < kTimeoutMs) {
        QTest::qWait(250);
        int queued = 0;
        ioctl(reader, FIONREAD, &queued);
        held = queued > 0 && queued == last ? held + 1 : 0;
        last = queued;
    }
    return held >= 4;
}

// Whatever the pipe holds now.
QByteArray drain(int reader) {
    QByteArray got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(reader, buffer, sizeof buffer)) > 0)
        got.append(buffer, int(n));
    return got;
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

// The program the emulator started, or 0.
pid_t programOf(const QProcess& emulator) {
    QFile children(QString("/proc/%1/task/%1/children").arg(emulator.processId()));
    return children.open(QIODevice::ReadOnly) ? pid_t(children.readAll().trimmed().toLongLong())
                                              : 0;
}

// Whether `signal` sent to `pid` still waits for its handler.
bool pending(pid_t pid, int signal) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("ShdPnd:") || line.startsWith("SigPnd:"))
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signal - 1)))
                return true;
    return false;
}

bool canMakeMountNamespace() {
    return QProcess::execute("unshare", {"-m", "true"}) == 0;
}

} // namespace

class TestRecordingFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void trackerAwayForNoTimeDoesNotFreeze_data();
    void trackerAwayForNoTimeDoesNotFreeze();
    void hungTrackerNeverHoldsTheProgram();
    void killedProgramLeavesWholeLines();
    void stalledReaderNeverHoldsTheTicks_data();
    void stalledReaderNeverHoldsTheTicks();
    void secondStopSignalEndsAHeldUpProgram_data();
    void secondStopSignalEndsAHeldUpProgram();
    void recordingRefusedAtStartUp_data();
    void recordingRefusedAtStartUp();
    void ownOutputIsRefused_data();
    void ownOutputIsRefused();
    void laterWriteFailureKeepsWholeLines_data();
    void laterWriteFailureKeepsWholeLines();
    void fileNameKeepsItsBytes_data();
    void fileNameKeepsItsBytes();
    void generationsOfReplayAgree();
    void startWithoutTrackerIsAnAbsence();
    void unknownPlatformIsOneLine_data();
    void unknownPlatformIsOneLine();
    void platformListIsTakenAsQtTakesIt_data();
    void platformListIsTakenAsQtTakesIt();
    void platformThatCannotStartIsOneLine_data();
    void platformThatCannotStartIsOneLine();
};

void TestRecordingFaults::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run this test on an X server (ctest does)");
}

void TestRecordingFaults::trackerAwayForNoTimeDoesNotFreeze_data() {
    QTest::addColumn<QByteArray>("unplug");
    QTest::newRow("unplug 0") << QByteArray("unplug 0");
    QTest::newRow("unplug 0.0004") << QByteArray("unplug 0.0004");
}

void TestRecordingFaults::trackerAwayForNoTimeDoesNotFreeze() {
    QFETCH(QByteArray, unplug);
    QTemporaryDir dir;
    const QString script = write(dir.filePath("script.txt"),
                                 "hold 30 " + kRest + "\n" + unplug + "\nhold 30 " + kPress + "\n");
    const QString file = dir.filePath("rec.txt");
    QElapsedTimer clock;
    clock.start();
    const Finished f = run(TRACKEREMU, recording(script, file));
    QVERIFY2(f.status == 0, f.err);
    qInfo("ran through in %.1f s", clock.elapsed() / 1000.0);
    // The session went on past the absence: the stylus pressed after it was recorded.
    const QList<QByteArray> s = steps(readAll(file));
    QVERIFY2(s.contains(kPress), readAll(file));
    QVERIFY(readAll(file).endsWith('\n'));
}

void TestRecordingFaults::hungTrackerNeverHoldsTheProgram() {
    // After 20 polls the emulated device takes every transfer and never gives one back, even
    // when it is cancelled: a wait for it would never end.
    QTemporaryDir dir;
    const QString script = write(dir.filePath("script.txt"), "hold 100000 " + kRest + "\n");
    const QString file = dir.filePath("rec.txt");
    QProcess p;
    p.start(TRACKEREMU, {"--swallow-after", "20", "--script", script, "--", QUADSCENE,
                         "--record-stylus", file});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("tracker lost"),
                             kTimeoutMs);
    // Given up on, it is opened again once a second, and given up on again.
    QTest::qWait(2500);
    // The ticks go on: the first stop signal is answered as usual.
    ::kill(pid_t(p.processId()), SIGTERM);
    const Finished f = finish(p, 5000);
    QCOMPARE(f.status, 128 + SIGTERM);
    const QList<QByteArray> s = steps(readAll(file));
    QVERIFY2(s.size() >= 19, readAll(file));
    for (int i = 0; i < 19; ++i)
        QCOMPARE(s[i], kRest);
    QVERIFY(readAll(file).endsWith('\n'));
}

void TestRecordingFaults::killedProgramLeavesWholeLines() {
    // SIGKILL runs no handler: the file keeps what went out before it, which must be whole.
    QTemporaryDir dir;
    const QString script = write(dir.filePath("script.txt"), "hold 100000 " + kRest + "\n");
    const QString file = dir.filePath("rec.txt");
    QProcess p;
    p.start(TRACKEREMU, {"--script", script, "--", QUADSCENE, "--record-stylus", file});
    QVERIFY(p.waitForStarted());
    // Several flushes out, so that the kill lands between two of them.
    QTRY_VERIFY_WITH_TIMEOUT(steps(readAll(file)).size() >= 60, kTimeoutMs);
    QFile children(QString("/proc/%1/task/%1/children").arg(p.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const pid_t program = pid_t(children.readAll().trimmed().toLongLong());
    QVERIFY(program > 0);
    QCOMPARE(::kill(program, SIGKILL), 0);
    finish(p, 5000);
    const QByteArray kept = readAll(file);
    QVERIFY2(kept.endsWith('\n'), kept.right(80));
    QVERIFY(kept.startsWith("# quadscene stylus recording"));
    const QList<QByteArray> s = steps(kept);
    QVERIFY(s.size() >= 60);
    for (const QByteArray& step : s)
        QCOMPARE(step, kRest);
}

void TestRecordingFaults::secondStopSignalEndsAHeldUpProgram_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestRecordingFaults::stalledReaderNeverHoldsTheTicks_data() {
    QTest::addColumn<QString>("reader");
    QTest::newRow("leaves the buffer full") << "stalled";
    QTest::newRow("stalled when the program is stopped") << "stopped";
    QTest::newRow("catches up before the end") << "catches up";
}

void TestRecordingFaults::stalledReaderNeverHoldsTheTicks() {
    QFETCH(QString, reader);
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath("rec.fifo").toLocal8Bit();
    const int pipe = slowReader(fifo);
    QVERIFY(pipe >= 0);
    const QString script =
        write(dir.filePath("script.txt"),
              "hold 1 " + counted(0) + "\nramp 100000 " + counted(100000) + "\n");
    const QString polls = dir.filePath("polls.log");
    QProcess p;
    p.start(TRACKEREMU,
            {"--log", polls, "--script", script, "--", QUADSCENE, "--record-stylus", fifo});
    QVERIFY(p.waitForStarted());
    QVERIFY2(pipeStaysFull(pipe), "the recording never filled the FIFO");
    // The ticks go on beside a reader that takes nothing: the tracker is still polled.
    const qint64 before = sizeOf(polls);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(polls) > before + 20, kTimeoutMs);
    const QByteArray failure = "quadscene: writing the stylus recording " + fifo +
                               " failed: its reader does not keep up; recording stops here";
    QByteArray got, err;
    if (reader == "stalled") {
        // A whole buffer of steps, some 64 KiB at 100 bytes a tick: the recording ends there.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains(failure),
                                 4 * kTimeoutMs);
        const qint64 ended = sizeOf(polls);
        QTRY_VERIFY_WITH_TIMEOUT(sizeOf(polls) > ended + 20, kTimeoutMs);
    } else if (reader == "catches up") {
        // Everything held back comes through.
        const int was = steps(got += drain(pipe)).size();
        QTRY_VERIFY_WITH_TIMEOUT(steps(got += drain(pipe)).size() > was + 30, kTimeoutMs);
    }
    const pid_t program = programOf(p);
    QVERIFY(program > 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(program, SIGINT), 0);
    while (p.state() != QProcess::NotRunning && clock.elapsed() < kTimeoutMs) {
        p.waitForFinished(20);
        if (reader == "catches up")
            got += drain(pipe);
    }
    const qint64 endedIn = clock.elapsed();
    const Finished f = finish(p, 1000);
    got += drain(pipe);
    ::close(pipe);
    qInfo("ended %lld ms after the first SIGINT", endedIn);
    QVERIFY2(endedIn < kTimeoutMs / 2, f.err);
    QCOMPARE(programLines(err + f.err),
             reader == "catches up" ? QList<QByteArray>() : QList<QByteArray>{failure});
    QCOMPARE(f.status, reader == "catches up" ? 128 + SIGINT : 3);
    // What the reader got is whole lines, each tick's step in turn.
    QVERIFY2(got.endsWith('\n'), got.right(200));
    QVERIFY(got.startsWith("# quadscene stylus recording"));
    QVERIFY2(countsOnFromZero(steps(got)), got.right(400));
}

void TestRecordingFaults::secondStopSignalEndsAHeldUpProgram() {
    QFETCH(int, signal);
    // A FIFO whose reader stopped reading holds up the program's end, as long as it gives the
    // reader for the rest; a second stop signal does not wait for that.
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath("rec.fifo").toLocal8Bit();
    const int reader = slowReader(fifo);
    QVERIFY(reader >= 0);
    const QString script = write(dir.filePath("script.txt"), "hold 100000 " + kRest + "\n");
    QProcess p;
    p.start(TRACKEREMU, {"--script", script, "--", QUADSCENE, "--record-stylus", fifo});
    QVERIFY(p.waitForStarted());
    QVERIFY2(pipeStaysFull(reader), "the recording never filled the FIFO");
    const pid_t program = programOf(p);
    QVERIFY(program > 0);
    ::kill(program, signal);
    // Two signals sent together may arrive as one; the second follows the first's handler.
    QTRY_VERIFY_WITH_TIMEOUT(!pending(program, signal), kTimeoutMs);
    ::kill(program, signal);
    const Finished f = finish(p, 5000);
    QCOMPARE(f.status, 128 + signal);
    const QByteArray got = drain(reader);
    ::close(reader);
    // Every line that reached the FIFO is whole.
    QVERIFY2(got.endsWith('\n'), got.right(80));
    QVERIFY(got.startsWith("# quadscene stylus recording"));
    for (const QByteArray& step : steps(got))
        QCOMPARE(step, kRest);
}

void TestRecordingFaults::recordingRefusedAtStartUp_data() {
    QTest::addColumn<QString>("name"); // under the test's folder, or as given
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("line"); // PATH stands for the name
    QTest::newRow("a full device")
        << "/dev/full" << 1
        << QByteArray("quadscene: cannot write the stylus recording PATH: No space left on device");
    QTest::newRow("a FIFO that nobody reads")
        << "rec.fifo" << 1
        << QByteArray("quadscene: cannot write the stylus recording PATH: it is a FIFO that no "
                      "program reads");
    QTest::newRow("a file another quadscene records into")
        << "taken.txt" << 1
        << QByteArray("quadscene: cannot write the stylus recording PATH: another program is "
                      "recording into it");
    QTest::newRow("standard output")
        << "-" << 2
        << QByteArray("quadscene: --record-stylus - is refused: standard output carries the carry "
                      "lines; name a file");
}

void TestRecordingFaults::recordingRefusedAtStartUp() {
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = name.startsWith('/') || name == "-" ? name : dir.filePath(name);
    QVERIFY(!name.endsWith(".fifo") || mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    QProcess first;
    if (name == "taken.txt") {
        const QString script = write(dir.filePath("script.txt"), "hold 100000 " + kRest + "\n");
        first.start(TRACKEREMU, {"--script", script, "--", QUADSCENE, "--record-stylus", path});
        QTRY_VERIFY_WITH_TIMEOUT(steps(readAll(path)).size() > 10, kTimeoutMs);
    }
    QElapsedTimer clock;
    clock.start();
    const Finished f = run(QUADSCENE, {"--record-stylus", path}, 5000);
    QCOMPARE(f.err, line.replace("PATH", QFile::encodeName(path)) + "\n");
    QCOMPARE(f.status, status);
    // Nothing began: no tracker set-up, no window.
    QCOMPARE(f.out, QByteArray());
    if (name == "taken.txt") {
        // The first recording goes on, untouched by the second.
        const int before = steps(readAll(path)).size();
        QTRY_VERIFY_WITH_TIMEOUT(steps(readAll(path)).size() > before, kTimeoutMs);
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(kTimeoutMs));
        const QByteArray whole = readAll(path);
        QVERIFY(whole.startsWith("# quadscene stylus recording"));
        QCOMPARE(whole.count('#'), 1);
        for (const QByteArray& step : steps(whole))
            QCOMPARE(step, kRest);
    }
}

void TestRecordingFaults::ownOutputIsRefused_data() {
    QTest::addColumn<QString>("target");   // as the shell reads it; $L is the log, $D the folder
    QTest::addColumn<QString>("redirect"); // of the emulator and the program it starts
    QTest::addColumn<QString>("output");   // what the target is, or empty when it may be
    const QString stdOut = "standard output, which carries the carry lines";
    QTest::newRow("/dev/stdout appended to a log") << "/dev/stdout"
                                                   << ">> \"$L\"" << stdOut;
    QTest::newRow("/proc/self/fd/1 appended to a log") << "/proc/self/fd/1"
                                                       << ">> \"$L\"" << stdOut;
    QTest::newRow("a link to the log") << "\"$D/link\""
                                       << ">> \"$L\"" << stdOut;
    QTest::newRow("/dev/stdout into a pipe") << "/dev/stdout"
                                             << "| cat >> \"$L\"; exit ${PIPESTATUS[0]}" << stdOut;
    QTest::newRow("/dev/stderr appended to a log")
        << "/dev/stderr"
        << "2>> \"$L\""
        << "standard error, which carries the program's messages";
    // Nothing in it to empty, nothing to see mixed.
    QTest::newRow("/dev/null, as standard output is") << "/dev/null"
                                                      << "> /dev/null" << QString();
}

void TestRecordingFaults::ownOutputIsRefused() {
    QFETCH(QString, target);
    QFETCH(QString, redirect);
    QFETCH(QString, output);
    QTemporaryDir dir;
    const QByteArray kept = "a line the user keeps\n";
    const QString log = write(dir.filePath("log"), kept);
    QVERIFY(QFile::link(log, dir.filePath("link")));
    const QString script = write(dir.filePath("script.txt"), "hold 20 " + kRest + "\n");
    QProcess p;
    QProcessEnvironment env = shellEnvironment(dir.path(), script);
    env.insert("L", log);
    p.setProcessEnvironment(env);
    p.start("bash", {"-c", "\"$E\" --stop-at-end --script \"$S\" -- \"$Q\" --record-stylus " +
                               target + " " + redirect});
    const Finished f = finish(p);
    if (output.isEmpty()) {
        QVERIFY2(f.status == 0, f.err);
        QCOMPARE(readAll(log), kept);
        return;
    }
    const QByteArray line = "quadscene: --record-stylus " +
                            QFile::encodeName(target.replace("\"$D", dir.path()).remove('"')) +
                            " is refused: it is " + output.toUtf8() + "; name another file";
    QCOMPARE(f.status, 2);
    // The log keeps what it had; nothing is added but, on standard error, the one line.
    const QByteArray logged = readAll(log);
    QVERIFY2(logged.startsWith(kept), logged.left(200));
    const QByteArray err = redirect.startsWith("2>") ? logged.mid(kept.size()) : f.err;
    QCOMPARE(programLines(err), QList<QByteArray>{line});
    if (!redirect.startsWith("2>"))
        QCOMPARE(logged, kept);
}

void TestRecordingFaults::laterWriteFailureKeepsWholeLines_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("a file system that fills up") << "tmpfs";
    QTest::newRow("a pipe whose reader quits") << "pipe";
}

void TestRecordingFaults::laterWriteFailureKeepsWholeLines() {
    QFETCH(QString, where);
    QTemporaryDir dir;
    // Long enough that the failure comes well before the end.
    const QString script = write(dir.filePath("script.txt"), "hold 200 " + kPress + "\n");
    const QString kept = dir.filePath("kept.txt");
    QString shell;
    QByteArray failure;
    if (where == "tmpfs") {
        if (!canMakeMountNamespace())
            QSKIP("unshare -m fails here (no CAP_SYS_ADMIN, or a chroot): no tmpfs to fill");
        // One 4 KiB page free: the header fits, a second or so of steps does not.
        QVERIFY(QDir(dir.path()).mkdir("small"));
        shell = "mount -t tmpfs -o size=16k none \"$D/small\" || exit 99\n"
                "head -c 12288 /dev/zero > \"$D/small/filler\"\n"
                "\"$E\" --stop-at-end --script \"$S\" -- \"$Q\" --record-stylus \"$D/small/rec\"\n"
                "status=$?\n"
                "cp \"$D/small/rec\" \"$K\"\n"
                "exit $status\n";
        shell = "exec unshare -m sh -c '" + shell.replace("'", "'\\''") + "'";
        failure = "quadscene: writing the stylus recording " + QFile::encodeName(dir.path()) +
                  "/small/rec failed: No space left on device; recording stops here";
    } else {
        // Into a pipe of its own: standard output is refused.
        shell = "\"$E\" --stop-at-end --script \"$S\" -- \"$Q\" --record-stylus /dev/fd/3 "
                "3>&1 >/dev/null | { head -c 300 > \"$K\"; }\n"
                "exit ${PIPESTATUS[0]}\n";
        failure = "quadscene: writing the stylus recording /dev/fd/3 failed: Broken pipe; "
                  "recording stops here";
    }
    QProcess p;
    QProcessEnvironment env = shellEnvironment(dir.path(), script);
    env.insert("K", kept);
    p.setProcessEnvironment(env);
    p.start("bash", {"-c", shell});
    const Finished f = finish(p);
    QVERIFY2(f.status != 99, "mounting a tmpfs failed: " + f.err);
    // One line; the session went on to the script's end, and says its recording is incomplete.
    QCOMPARE(programLines(f.err), QList<QByteArray>{failure});
    QCOMPARE(f.status, 3);
    if (where == "tmpfs") {
        const QByteArray whole = readAll(kept);
        QVERIFY2(whole.endsWith('\n'), whole.right(80));
        QVERIFY(whole.size() > 2000 && whole.size() <= 4096);
        for (const QByteArray& step : steps(whole))
            QCOMPARE(step, kPress);
    }
}

void TestRecordingFaults::fileNameKeepsItsBytes_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("C locale") << "C";
    QTest::newRow("UTF-8 locale") << "C.UTF-8";
}

void TestRecordingFaults::fileNameKeepsItsBytes() {
    QFETCH(QString, locale);
    QTemporaryDir dir;
    const QString script = write(dir.filePath("script.txt"), "hold 10 " + kPress + "\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", locale);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    // Through the shell, as a user types it: QProcess would pass the name as text.
    p.start("bash", {"-c",
                     QString("exec \"$0\" --stop-at-end --script \"$1\" -- \"$2\" "
                             "--record-stylus $'rec-\\xff\\xfe.txt'"),
                     TRACKEREMU, script, QUADSCENE});
    const Finished f = finish(p);
    QCOMPARE(f.status, 0);
    QList<QByteArray> names;
    if (DIR* d = opendir(QFile::encodeName(dir.path()).constData())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && QByteArray(e->d_name) != "script.txt")
                names << e->d_name;
        closedir(d);
    }
    QCOMPARE(names, QList<QByteArray>{"rec-\xff\xfe.txt"});
}

void TestRecordingFaults::generationsOfReplayAgree() {
    QTemporaryDir dir;
    const QString source =
        write(dir.filePath("source.txt"), "hold 20 " + kRest + "\nnoreply 2\nramp 10 " + kPress +
                                              "\nunplug 0.7\nhold 20 " + kPress +
                                              "\nshort 40\nhold 10 " + kRest + "\n");
    QList<QList<QByteArray>> generations;
    QString from = source;
    for (int g = 1; g <= 3; ++g) {
        const QString file = dir.filePath(QString("generation%1.txt").arg(g));
        const Finished f = run(TRACKEREMU, recording(from, file));
        QVERIFY2(f.status == 0, f.err);
        QCOMPARE(programLines(f.err),
                 QList<QByteArray>{"quadscene: tracker lost; waiting for it to come back"});
        generations << steps(readAll(file));
        from = file;
    }
    // One step for each of the source's 64 requests, the absence one of them.
    QCOMPARE(generations[0].size(), 20 + 2 + 10 + 1 + 20 + 1 + 10);
    const int unplugAt = 20 + 2 + 10;
    for (int g = 0; g < 3; ++g) {
        const double away = awaySeconds(generations[g][unplugAt]);
        const double was = g == 0 ? 0.7 : awaySeconds(generations[g - 1][unplugAt]);
        qInfo("generation %d: away %.3f s, its source %.3f s", g + 1, away, was);
        QVERIFY2(std::abs(away - was) <= kTickSeconds + kLoadSeconds,
                 qPrintable(QString("generation %1: %2 s away, its source %3 s")
                                .arg(g + 1)
                                .arg(away)
                                .arg(was)));
        if (g == 0)
            continue;
        QCOMPARE(generations[g].size(), generations[0].size());
        for (int i = 0; i < generations[g].size(); ++i)
            if (i != unplugAt)
                QCOMPARE(generations[g][i], generations[g - 1][i]);
    }
}

void TestRecordingFaults::startWithoutTrackerIsAnAbsence() {
    QTemporaryDir dir;
    // The tracker comes 3 s after the start, when even a loaded machine has the program up.
    const QString source = write(dir.filePath("source.txt"), "unplug 3\nhold 30 " + kPress + "\n");
    const QString first = dir.filePath("first.txt"), second = dir.filePath("second.txt");
    QVERIFY(run(TRACKEREMU, recording(source, first)).status == 0);
    QVERIFY(run(TRACKEREMU, recording(first, second)).status == 0);
    for (const QString& file : {first, second}) {
        const QList<QByteArray> s = steps(readAll(file));
        QVERIFY2(s.size() == 31, readAll(file));
        // Timed from the program's start, which the emulator's clock may precede or follow by
        // its own start-up; a time-out a tick would be no unplug at all.
        QVERIFY2(std::abs(awaySeconds(s[0]) - 3) <= 0.25, s[0]);
        QCOMPARE(s.mid(1), QList<QByteArray>() << QVector<QByteArray>(30, kPress).toList());
    }

    // Never there: the whole session is one absence.
    const QString alone = dir.filePath("alone.txt");
    QProcess p;
    p.start(QUADSCENE, {"--record-stylus", alone});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("Conectado"), kTimeoutMs);
    QTest::qWait(500);
    ::kill(pid_t(p.processId()), SIGTERM);
    QCOMPARE(finish(p).status, -1); // ended by the signal
    QCOMPARE(steps(readAll(alone)), QList<QByteArray>{"unplug"});
}

void TestRecordingFaults::unknownPlatformIsOneLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("environment"); // QT_QPA_PLATFORM, when not empty
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("-platform bogus")
        << QStringList{"-platform", "bogus"} << QString() << QByteArray("bogus");
    QTest::newRow("-platform ''") << QStringList{"-platform", ""} << QString() << QByteArray();
    QTest::newRow("QT_QPA_PLATFORM=bogus")
        << QStringList() << QString("bogus") << QByteArray("bogus");
    QTest::newRow("QT_QPA_PLATFORM=bogus:opt")
        << QStringList() << QString("bogus:x") << QByteArray("bogus");
}

void TestRecordingFaults::unknownPlatformIsOneLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, environment);
    QFETCH(QByteArray, name);
    const Finished f = runOnPlatform(args, environment);
    QCOMPARE(f.status, 2);
    QVERIFY2(QRegularExpression("^quadscene: unknown platform '" +
                                QRegularExpression::escape(name) +
                                "'; the platforms available are [a-z0-9-]+(, [a-z0-9-]+)*\n$")
                 .match(f.err)
                 .hasMatch(),
             f.err);
    QVERIFY2(f.err.contains(" xcb"), f.err);
    QCOMPARE(f.out, QByteArray());
}

void TestRecordingFaults::platformListIsTakenAsQtTakesIt_data() {
    QTest::addColumn<QString>("platforms"); // QT_QPA_PLATFORM
    QTest::addColumn<QString>("display");
    QTest::addColumn<int>("status");      // 0: the program runs
    QTest::addColumn<QByteArray>("line"); // the start of its one line otherwise
    const QString display = qEnvironmentVariable("DISPLAY");
    QTest::newRow("wayland;xcb") << "wayland;xcb" << display << 0 << QByteArray();
    QTest::newRow("bogus:opt;XCB") << "bogus:opt;XCB" << display << 0 << QByteArray();
    QTest::newRow("wayland;xcb without a display")
        << "wayland;xcb"
        << ":4242" << 1 << QByteArray("quadscene: cannot open display ':4242'");
    QTest::newRow("bogus;nothing")
        << "bogus;nothing:opt" << display << 2
        << QByteArray("quadscene: no platform in 'bogus;nothing' is available; the platforms "
                      "available are ");
}

void TestRecordingFaults::platformListIsTakenAsQtTakesIt() {
    QFETCH(QString, platforms);
    QFETCH(QString, display);
    QFETCH(int, status);
    QFETCH(QByteArray, line);
    // wayland is Qt's own example of a list, and is not to be found here, or cannot start.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platforms);
    env.insert("DISPLAY", display);
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    p.start(QUADSCENE, QStringList());
    if (status == 0) {
        // "Conectado" ends the tracker set-up inside the window's construction, on the display.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("Conectado") ||
                                     p.state() == QProcess::NotRunning,
                                 kTimeoutMs);
        QVERIFY2(p.state() == QProcess::Running, p.readAllStandardError());
        ::kill(pid_t(p.processId()), SIGTERM);
        QCOMPARE(finish(p).status, -1); // ended by the signal
        return;
    }
    const Finished f = finish(p);
    QCOMPARE(f.status, status);
    QVERIFY2(f.err.startsWith(line), f.err);
    QCOMPARE(f.err.count('\n'), 1);
    QCOMPARE(f.out, QByteArray());
}

void TestRecordingFaults::platformThatCannotStartIsOneLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("environment"); // QT_QPA_PLATFORM, when not empty
    QTest::addColumn<QString>("name");
    for (const char* name : {"linuxfb", "eglfs", "minimalegl"})
        QTest::newRow(qPrintable(QString("-platform ") + name))
            << QStringList{"-platform", name} << QString() << QString(name);
    QTest::newRow("QT_QPA_PLATFORM=linuxfb") << QStringList() << "linuxfb"
                                             << "linuxfb";
}

void TestRecordingFaults::platformThatCannotStartIsOneLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, environment);
    QFETCH(QString, name);
    const QString plugin =
        QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/platforms/libq" + name + ".so";
    if (!QFile::exists(plugin))
        QSKIP(qPrintable(name + " is not installed here (" + plugin + ")"));
    if (name == "linuxfb" && QFile::exists("/dev/fb0"))
        QSKIP("this machine has a framebuffer (/dev/fb0), where linuxfb may start");
    const Finished f = runOnPlatform(args, environment);
    // Qt's own reaction is an abort (exit 134) after lines of its own.
    QCOMPARE(f.status, 1);
    QVERIFY2(
        f.err.startsWith("quadscene: the platform '" + name.toUtf8() + "' cannot start here: "),
        f.err);
    QCOMPARE(f.err.count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestRecordingFaults)
#include "tst_recordingfaults.moc"
