// tst_trackeremu - the emulated tracker's command line: what it gives the program it runs, the
// status it passes back, its clean-up, and what it says when it cannot do its job.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QDirIterator>

#include "emulatorrun.h"

#include <csignal>
#include <sys/stat.h>

namespace {

// Processes of a process group that are still running (zombies have ended).
int runningInGroup(qint64 group) {
    // A process may start or end while the scan runs, so the count is a snapshot; the callers poll
    // it with QTRY_COMPARE rather than trust one reading.
    int n = 0;
    // The name filter keeps the entries that begin with a digit, the process directories, and
    // passes over the likes of /proc/self, which would count a process twice.
    QDirIterator procs("/proc", {"[0-9]*"}, QDir::Dirs);
    while (procs.hasNext()) {
        QFile stat(procs.next() + "/stat");
        // A process can end between the listing and the open. It is then skipped, which counts it
        // as not running.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces, so start after its ')'.
        const QByteArray line = stat.readAll();
        // The last ')' is sought because comm may hold one itself; + 2 steps over it and the
        // space. "12 (my sh) S 1 12 ..." gives f[0] = "S", f[1] = "1" (parent) and f[2] = "12"
        // (group).
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The size check also covers a stat that read as nothing, because the process ended after
        // the open: splitting an empty line gives a single empty field.
        if (f.size() > 2 && f[2].toLongLong() == group && f[0] != "Z")
            ++n;
    }
    return n;
}

} // namespace

// Qt Test runs the slots in the order declared and calls a test once for each row of the function
// of the same name ending in _data. Apart from the three tests that need a live QProcess to
// signal, each test hands its arguments to runEmulator() and judges the Result: exit status,
// standard output and standard error. A new test has to be declared as a private slot to be run at
// all.
class TestTrackerEmu : public QObject {
    Q_OBJECT

private slots:
    void exitStatusPassesThrough_data();
    void exitStatusPassesThrough();
    void environmentOfTheProgram_data();
    void environmentOfTheProgram();
    void signalsReachTheProgram();
    void startsOffTheBusAndComesBack();
    void stopSignalsEndTheWholeProgramAndCleanUp_data();
    void stopSignalsEndTheWholeProgramAndCleanUp();
    void stopSignalsWaitForTheTransferInFlight_data();
    void stopSignalsWaitForTheTransferInFlight();
    void badScript_data();
    void badScript();
    void nodeMode_data();
    void nodeMode();
    void badCommandLine_data();
    void badCommandLine();
    void handWithoutDisplay();
    void scriptsThatAreNotFiles_data();
    void scriptsThatAreNotFiles();
    void numbersAtTheEdgesOfFloat();
    void testbedCannotBeMade();
    void longScriptIsCheckedWholeBeforeTheProgramRuns_data();
    void longScriptIsCheckedWholeBeforeTheProgramRuns();
    void helpNamesExamplesThatExist();

private:
    // Shared by all tests and rows, and removed with the test object. Each test uses file names of
    // its own; within a test the rows reuse them, so scripts are opened with Truncate and leftover
    // markers are removed before a run.
    QTemporaryDir m_dir;
};

void TestTrackerEmu::exitStatusPassesThrough_data() {
    QTest::addColumn<QString>("shell");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << "exit 0" << 0;
    QTest::newRow("failure") << "exit 3" << 3;
    // The shell kills itself, so it has no exit code of its own. The emulator must report it the
    // way shells do, as 128 plus the signal number: 128 + 15 = 143 for SIGTERM.
    QTest::newRow("killed by a signal") << "kill -TERM $$" << 128 + SIGTERM;
}

void TestTrackerEmu::exitStatusPassesThrough() {
    QFETCH(QString, shell);
    QFETCH(int, status);
    const Result r = runEmulator({"--", "sh", "-c", shell});
    // Standard error is compared before the status because a failed QCOMPARE leaves the test at
    // once: this way the report shows what the emulator said, not just a wrong number.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, status);
}

void TestTrackerEmu::environmentOfTheProgram_data() {
    QTest::addColumn<QString>("preload");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("no preload of its own")
        << QString() << QByteArray("libumockdev-preload.so.0") << QByteArray();
    // The order matters: umockdev's library stands first, and what the program had in LD_PRELOAD
    // follows after a colon. The test compares the whole variable, so an entry that is doubled or
    // missing fails.
    QTest::newRow("the program's preload is kept")
        << "libm.so.6" << QByteArray("libumockdev-preload.so.0:libm.so.6") << QByteArray();
    // A script that unplugs restarts the emulator under the preload; the program must not
    // see it twice, nor lose its own.
    const QByteArray unplugs = "1 2 3 4 5 6 7 8 9 0\nunplug\n";
    QTest::newRow("emulator restarted, no preload of its own")
        << QString() << QByteArray("libumockdev-preload.so.0") << unplugs;
    QTest::newRow("emulator restarted, the program's preload is kept")
        << "libm.so.6" << QByteArray("libumockdev-preload.so.0:libm.so.6") << unplugs;
}

void TestTrackerEmu::environmentOfTheProgram() {
    QFETCH(QString, preload);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, script);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The expected values are exact, so neither variable may leak in from the environment the
    // tests run in, for example when they are themselves run under umockdev.
    env.remove("LD_PRELOAD");
    env.remove("UMOCKDEV_DIR");
    if (!preload.isEmpty())
        env.insert("LD_PRELOAD", preload);
    QStringList args;
    if (!script.isEmpty()) {
        const QString path = m_dir.filePath("env.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(script);
        f.close();
        args << "--script" << path;
    }
    // The program sees the testbed with the device in it; its output is its own.
    const Result r = runEmulator(args + QStringList{"--", "sh", "-c",
                                                    "echo \"$LD_PRELOAD\"; echo \"$UMOCKDEV_DIR\"; "
                                                    "cat /sys/bus/usb/devices/1-1/idVendor "
                                                    "/sys/bus/usb/devices/1-1/idProduct"},
                                 env);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    // The program prints four lines: preload, testbed, vendor and product. The newline after the
    // last one makes split() return a fifth, empty element, so 5 means four lines and nothing
    // more.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], expected);
    // The last check below looks for this path on disk. Without the prefix check, an empty or
    // wrong line could name something that does not exist and pass for a testbed cleaned up.
    QVERIFY2(lines[1].startsWith(QDir::tempPath().toLocal8Bit() + "/umockdev."), lines[1]);
    QCOMPARE(lines[2], QByteArray("0f44"));
    QCOMPARE(lines[3], QByteArray("ef12"));
    QVERIFY2(!QFile::exists(QString::fromLocal8Bit(lines[1])), "testbed left behind");
}

void TestTrackerEmu::signalsReachTheProgram() {
    QProcess p;
    // With exec the sleep takes the shell's place, so the program is one process and the signal
    // has to end just that. The 30 seconds are far longer than the 5 allowed below, so the program
    // cannot finish in time by itself.
    p.start(TRACKEREMU, {"--", "sh", "-c", "echo \"$UMOCKDEV_DIR\"; exec sleep 30"});
    // The first output proves that the program is running and the testbed made. A signal sent
    // earlier could hit the emulator while it is still starting.
    QVERIFY(p.waitForReadyRead(10000));
    const QString testbed = QString::fromLocal8Bit(p.readLine().trimmed());
    QVERIFY(QFile::exists(testbed));
    // The signal goes to the emulator alone, not to the program; the emulator has to pass it on.
    p.terminate();
    QVERIFY2(p.waitForFinished(5000), "the program did not get the signal");
    // QProcess reports CrashExit for a process that a signal killed. NormalExit with code 143
    // therefore means that the emulator outlived the signal and returned the program's status
    // itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + SIGTERM);
    QVERIFY2(!QFile::exists(testbed), "testbed left behind");
}

void TestTrackerEmu::startsOffTheBusAndComesBack() {
    const QString path = m_dir.filePath("absent.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script opens with the device away for half a second. The shell's first test, made at
    // once, must find it absent; the second look comes after 1.5 seconds, when it has been back
    // for about one.
    f.write("unplug 0.5\n");
    f.close();
    // A second after it came: its attributes and a device node to open.
    const Result r = runEmulator(
        {"--script", path, "--", "sh", "-c",
         "test -e /sys/bus/usb/devices/1-1 && echo there || echo absent; sleep 1.5; "
         "cat /sys/bus/usb/devices/1-1/idVendor; test -c /dev/bus/usb/001/002 && echo node"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray("absent\n0f44\nnode\n"));
    // Standard error is not empty here: the return to the bus is announced. The text between the
    // brackets is left open, but the single newline makes sure that there is one message and no
    // other.
    QVERIFY2(r.err.startsWith("trackeremu: [") && r.err.endsWith("] tracker on the bus\n") &&
                 r.err.count('\n') == 1,
             r.err);
}

void TestTrackerEmu::stopSignalsEndTheWholeProgramAndCleanUp_data() {
    QTest::addColumn<int>("sig");
    // Each of these signals ends a process that does not handle it, and an emulator ended that way
    // could not remove its testbed. The expected status follows from the number, for example 128 +
    // 2 = 130 for SIGINT.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
    QTest::newRow("SIGUSR1") << int(SIGUSR1);
    QTest::newRow("SIGUSR2") << int(SIGUSR2);
    QTest::newRow("SIGALRM") << int(SIGALRM);
}

void TestTrackerEmu::stopSignalsEndTheWholeProgramAndCleanUp() {
    QFETCH(int, sig);
    // A wrapper shell that does not pass signals on: its child must be ended all the same.
    QProcess p;
    // The echo after the sleep does two things. It keeps the shell from replacing itself with its
    // last command, so there really are a parent and a child; and it would show up in the output
    // if the shell went on after its sleep was ended.
    p.start(TRACKEREMU,
            {"--", "sh", "-c", "echo \"$UMOCKDEV_DIR\"; echo $$; sleep 30; echo not reached"});
    QVERIFY(p.waitForReadyRead(10000));
    const QString testbed = QString::fromLocal8Bit(p.readLine().trimmed());
    // The two lines may arrive in separate pieces, and waitForReadyRead() promises only the first
    // of them, so the second is waited for.
    QTRY_VERIFY(p.canReadLine());
    // $$ is the shell's process id, used below as a process group id. That holds only as long as
    // the emulator makes the program the leader of its own group; if it did not, the count of 2
    // would never be reached.
    const qint64 shell = p.readLine().trimmed().toLongLong();
    QVERIFY(QFile::exists(testbed));
    // The shell prints its id before it starts the sleep. Without this wait the signal could
    // arrive while there is no child yet, and the test would not cover the case it is for.
    QTRY_COMPARE(runningInGroup(shell), 2); // the shell and its sleep

    ::kill(pid_t(p.processId()), sig);
    QVERIFY2(p.waitForFinished(5000), "the emulator did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + sig);
    QVERIFY2(!QFile::exists(testbed), "testbed left behind");
    // The signal went to the emulator's process only, so a count of zero shows that it ended the
    // sleep as well as the shell. Polling allows for members that are still on their way out.
    QTRY_COMPARE(runningInGroup(shell), 0);
    QVERIFY(!p.readAll().contains("not reached"));
}

// A program ended between a request and its answer leaves umockdev's end of the connection
// open, and umockdev complains of it on the way out. busylink is nearly always in between;
// with every signal blocked before its requests, a stop often finds its main thread about to
// send one, and another thread (libusb's) could take the signal meanwhile.
void TestTrackerEmu::stopSignalsWaitForTheTransferInFlight_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("back to back") << QStringList{BUSYLINK};
    QTest::newRow("signals blocked before each request") << QStringList{BUSYLINK, "--blocked"};
}

void TestTrackerEmu::stopSignalsWaitForTheTransferInFlight() {
    QFETCH(QStringList, args);
    // The delay run * 7 % 30 takes twelve different values: 0, 7, 14, 21, 28, 5, 12, 19, 26, 3, 10
    // and 17 ms. The signal alternates as well, SIGTERM in even runs and SIGINT in odd ones. One
    // run could pass by luck, as the stop may fall outside a transfer.
    const int kRuns = 12;
    for (int run = 0; run < kRuns; ++run) {
        QProcess p;
        p.start(TRACKEREMU, QStringList{"--"} + args);
        QVERIFY(p.waitForReadyRead(10000));
        // Waiting for this line puts the stop after the link is up; before that there would be no
        // transfer to interrupt.
        QCOMPARE(p.readLine(), QByteArray("linked\n"));
        // Somewhere in the transfers, a different place each run.
        QTest::qWait(run * 7 % 30);
        ::kill(pid_t(p.processId()), run % 2 ? SIGINT : SIGTERM);
        QVERIFY2(p.waitForFinished(5000), "the emulator did not end");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + (run % 2 ? SIGINT : SIGTERM));
        // This is the check the runs are made for: a transfer cut in half shows up as umockdev's
        // complaint here, while the exit status may still be right.
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }
}

// The message column is what follows the script's path in the error: a colon, the line number, a
// colon and the text. It is compared as a prefix, so a row may stop early where the rest of the
// wording does not matter.
void TestTrackerEmu::badScript_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("too few numbers")
        << QByteArray("1 2 3\n") << QByteArray(":1: a sample needs 10 numbers");
    QTest::newRow("not a number, after a comment and a blank line")
        << QByteArray("# start\n\n1 2 x 4 5 6 7 8 9 0\n") << QByteArray(":3: 'x' is not a number");
    QTest::newRow("fractional button")
        << QByteArray("1 2 3 4 5 6 7 8 9 1.5\n") << QByteArray(":1: the button word '1.5'");
    QTest::newRow("unknown step") << QByteArray("1 2 3 4 5 6 7 8 9 0\nnorepy\n")
                                  << QByteArray(":2: unknown step 'norepy'");
    QTest::newRow("loop with nothing to repeat")
        << QByteArray("loop\n") << QByteArray(":1: 'loop' needs");
    QTest::newRow("a step after loop") << QByteArray("1 2 3 4 5 6 7 8 9 0\nloop\nunplug\n")
                                       << QByteArray(":3: nothing may follow 'loop'");
    QTest::newRow("short past the record")
        << QByteArray("short 73\n") << QByteArray(":1: 'short' needs a byte count");
    QTest::newRow("hold of zero") << QByteArray("hold 0 1 2 3 4 5 6 7 8 9 0\n")
                                  << QByteArray(":1: 'hold' needs a count");
    // A ramp takes its count first and a full sample after it. With the count alone, zero of the
    // ten numbers are left, so the message is the one for a short sample.
    QTest::newRow("ramp without its sample")
        << QByteArray("ramp 3\n") << QByteArray(":1: a sample needs 10 numbers");
    QTest::newRow("noreply with a word")
        << QByteArray("noreply twice\n") << QByteArray(":1: 'noreply' takes at most a count");
    QTest::newRow("unplug for a word")
        << QByteArray("unplug soon\n") << QByteArray(":1: 'unplug' takes at most a time");
    QTest::newRow("unplug for a negative time")
        << QByteArray("unplug -1\n") << QByteArray(":1: 'unplug' takes at most a time");
    // "nan" can be read as a number, and it compares false with every bound. A range check that
    // only asks whether the value is too small or too large would let it through.
    QTest::newRow("unplug for no time at all")
        << QByteArray("unplug nan\n") << QByteArray(":1: 'unplug' takes at most a time");
    QTest::newRow("unplug with two times")
        << QByteArray("unplug 1 2\n") << QByteArray(":1: 'unplug' takes at most a time");
    // A cut that leaves a line that would still parse, the wrong way.
    QTest::newRow("cut inside a step's number")
        << QByteArray("noreply\nshort 7") << QByteArray(":2: the line has no end");
    // The last word may be the front part of a longer number, and ten numbers are there, so
    // nothing but the absent newline gives the cut away.
    QTest::newRow("cut inside a sample's button word")
        << QByteArray("1 2 3 4 5 6 7 8 9 0\n1 2 3 4 5 6 7 8 9 1")
        << QByteArray(":2: the line has no end");
    QTest::newRow("count beyond an int")
        << QByteArray("1 2 3 4 5 6 7 8 9 0\nhold 99999999999 1 2 3 4 5 6 7 8 9 0\n")
        << QByteArray(":2: 'hold' count '99999999999' is too large (at most 2147483647)\n");
    // One more than the largest int, 2147483647, so this row tests the exact edge, where the row
    // above is far beyond it. Both expect the message to end with the limit.
    QTest::newRow("noreply count beyond an int")
        << QByteArray("noreply 2147483648\n")
        << QByteArray(":1: 'noreply' count '2147483648' is too large (at most 2147483647)\n");
    // The expected text closes the quote right after the dots, so a message that repeated the
    // million letters would fail.
    QTest::newRow("a long word is cut")
        << (QByteArray(1000000, 'w') + "\n")
        << QByteArray(":1: unknown step 'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...'\n");
    // The word ends at the space. Its four bytes are each shown as \xNN, the backslash too (as
    // \x5c), so that a backslash in the script cannot be mistaken for the start of an escape.
    QTest::newRow("binary garbage is escaped")
        << QByteArray("\x01\x7f\xff\\ 0\n", 7)
        << QByteArray(":1: unknown step '\\x01\\x7f\\xff\\x5c'\n");
    // A line whose first word is not a number is taken for a step by that name, hence "unknown
    // step"; the next row has such a word in second place, where it is reported as not a number.
    QTest::newRow("a signalling NaN without a payload")
        << QByteArray("snan(0x0) 0 0  0 0 0  0 0 0  0\n")
        << QByteArray(":1: unknown step 'snan(0x0)'\n");
    QTest::newRow("a signalling NaN with the quiet bit")
        << QByteArray("0 snan(0x400000) 0  0 0 0  0 0 0  0\n")
        << QByteArray(":1: 'snan(0x400000)' is not a number\n");
    QTest::newRow("a byte-order mark is shown")
        << QByteArray("\xef\xbb\xbfnoreply\n")
        << QByteArray(":1: unknown step '\\xef\\xbb\\xbfnoreply'\n");
}

void TestTrackerEmu::badScript() {
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, message);
    const QString path = m_dir.filePath("bad.txt");
    const QString marker = m_dir.filePath("ran");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(script);
    f.close();
    // A marker left by another row would look as if the program had run.
    QFile::remove(marker);

    // The program's one effect is to create the marker, so its absence afterwards proves that the
    // script was refused before anything was started.
    const Result r = runEmulator({"--script", path, "--", "touch", marker});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.startsWith("trackeremu: " + path.toLocal8Bit() + message), r.err);
    QVERIFY2(!QFile::exists(marker), "the program ran anyway");
}

void TestTrackerEmu::nodeMode_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("mode");
    // The umask can be read only by setting it, so it is set to 0 and put back at once. The
    // emulator inherits it: with 022 the default node has 0666 & ~022 = 0644, which stat prints as
    // "644".
    const mode_t mask = umask(0);
    umask(mask);
    QTest::newRow("default: as made, under the umask")
        << QStringList() << QByteArray::number(0666 & ~mask, 8);
    QTest::newRow("nobody but root") << QStringList{"--node-mode", "0"} << QByteArray("0");
    QTest::newRow("owner only") << QStringList{"--node-mode", "600"} << QByteArray("600");
}

void TestTrackerEmu::nodeMode() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, mode);
    // The node the program's libusb opens, as the program sees it.
    const Result r = runEmulator(
        args + QStringList{"--", "sh", "-c", "stat -c %a \"$UMOCKDEV_DIR\"/dev/bus/usb/001/002"});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, mode + "\n");
}

// The status tells two kinds of failure apart: 2 when the emulator refuses its command line or a
// file named there, and 127, as in a shell, when the program to run cannot be started.
void TestTrackerEmu::badCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no program") << QStringList{"--log", "x"} << 2
                                << QByteArray("trackeremu: no program to run");
    QTest::newRow("unknown option") << QStringList{"--speed", "9", "--", "true"} << 2
                                    << QByteArray("trackeremu: unknown option '--speed'");
    QTest::newRow("--pid without its value")
        << QStringList{"--pid"} << 2 << QByteArray("trackeremu: '--pid' needs a value\n");
    QTest::newRow("--script without its value")
        << QStringList{"--script"} << 2 << QByteArray("trackeremu: '--script' needs a value\n");
    // USB ids have 16 bits; 0x10000 is the first value that does not fit.
    QTest::newRow("product id too big") << QStringList{"--pid", "0x10000", "--", "true"} << 2
                                        << QByteArray("trackeremu: '0x10000' is not a USB id");
    QTest::newRow("mode not octal") << QStringList{"--node-mode", "8", "--", "true"} << 2
                                    << QByteArray("trackeremu: '8' is not a mode");
    // The value is read as octal: 01000 is the first one above 0777, the nine permission bits.
    QTest::newRow("mode beyond permission bits")
        << QStringList{"--node-mode", "01000", "--", "true"} << 2
        << QByteArray("trackeremu: '01000' is not a mode");
    QTest::newRow("mode in letters") << QStringList{"--node-mode", "rw", "--", "true"} << 2
                                     << QByteArray("trackeremu: 'rw' is not a mode");
    QTest::newRow("missing script")
        << QStringList{"--script", "/nonexistent/s.txt", "--", "true"} << 2
        << QByteArray("trackeremu: /nonexistent/s.txt: cannot read");
    QTest::newRow("unwritable log") << QStringList{"--log", "/nonexistent/l.bin", "--", "true"} << 2
                                    << QByteArray("trackeremu: cannot write the log");
    QTest::newRow("stop at the end of no script")
        << QStringList{"--stop-at-end", "--", "true"} << 2
        << QByteArray("trackeremu: --stop-at-end needs a --script");
    // The file s.txt need not exist: the conflict between the options has to be reported, not a
    // script that cannot be read.
    QTest::newRow("stylus both by hand and by script")
        << QStringList{"--hand", "--script", "s.txt", "--", "true"} << 2
        << QByteArray("trackeremu: --hand and --script both decide the stylus");
    QTest::newRow("stylus both jumping and by script")
        << QStringList{"--jumps", "j.txt", "--script", "s.txt", "--", "true"} << 2
        << QByteArray("trackeremu: --jumps decides the stylus; give no --hand or --script");
    QTest::newRow("stylus both jumping and by hand")
        << QStringList{"--hand", "--jumps", "j.txt", "--", "true"} << 2
        << QByteArray("trackeremu: --jumps decides the stylus; give no --hand or --script");
    QTest::newRow("jump gap of nothing") << QStringList{"--jump-gap", "0", "--", "true"} << 2
                                         << QByteArray("trackeremu: '0' is not a gap");
    QTest::newRow("jump gap in letters") << QStringList{"--jump-gap", "soon", "--", "true"} << 2
                                         << QByteArray("trackeremu: 'soon' is not a gap");
    // The gap is in milliseconds, so 60001 is the first value over a minute.
    QTest::newRow("jump gap beyond a minute")
        << QStringList{"--jump-gap", "60001", "--", "true"} << 2
        << QByteArray("trackeremu: '60001' is not a gap");
    QTest::newRow("unwritable jumps")
        << QStringList{"--jumps", "/nonexistent/j.txt", "--", "true"} << 2
        << QByteArray("trackeremu: cannot write /nonexistent/j.txt");
    QTest::newRow("no such program") << QStringList{"--", "/nonexistent/prog"} << 127
                                     << QByteArray("trackeremu: cannot run /nonexistent/prog");
}

void TestTrackerEmu::badCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    const Result r = runEmulator(args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.startsWith(message), r.err);
}

void TestTrackerEmu::handWithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    // This variable can select a Qt platform that needs no display, so it is removed along with
    // DISPLAY to leave the emulator with no setting of either kind.
    env.remove("QT_QPA_PLATFORM");
    const QString marker = m_dir.filePath("ran-by-hand");
    const Result r = runEmulator({"--hand", "--", "touch", marker}, env);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.startsWith("trackeremu: --hand opens a window, but DISPLAY is not set"), r.err);
    QVERIFY2(!QFile::exists(marker), "the program ran anyway");
}

void TestTrackerEmu::scriptsThatAreNotFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("a directory") << m_dir.path() << QByteArray("not a regular file");
    // Opening a FIFO to read waits until someone writes to it, and /dev/zero never comes to an
    // end. Both have to be refused for what they are, since trying to read them would hang the
    // emulator.
    QTest::newRow("a FIFO with no writer")
        << m_dir.filePath("fifo") << QByteArray("not a regular file");
    QTest::newRow("an endless device") << "/dev/zero" << QByteArray("not a regular file");
}

void TestTrackerEmu::scriptsThatAreNotFiles() {
    QFETCH(QString, path);
    QFETCH(QByteArray, why);
    // The FIFO is made anew for each row, and mkfifo() fails if the name is taken. In the first
    // row there is nothing to remove, and the result is ignored.
    QFile::remove(m_dir.filePath("fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);

    const Result r = runEmulator({"--script", path, "--", "true"});
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err,
             "trackeremu: " + QFile::encodeName(path) + ": cannot read the script: " + why + "\n");
}

void TestTrackerEmu::numbersAtTheEdgesOfFloat() {
    // Too large for a float is one message wherever the number stands; a tiny one is valid.
    const QByteArray tooLarge = "'1e39' is too large for a float (at most 3.4e38)\n";
    // The large values stand first, last and after a step's count, to cover each place a sample
    // number is read. In the valid row, 1e-45 and 1e-40 are below the smallest normal float;
    // strtof() may flag such values as out of range just as it does 1e39, so the two cases have to
    // be told apart. An empty err means that the script is accepted.
    const struct {
        QByteArray script;
        QByteArray err;
    } rows[] = {
        {"1e39 0 0  0 0 0  0 0 0  0\n", ":1: " + tooLarge},
        {"0 0 0  0 0 0  0 0 1e39  0\n", ":1: " + tooLarge},
        {"hold 2 0 -1e39 0  0 0 0  0 0 0  0\n",
         ":1: '-1e39' is too large for a float (at most 3.4e38)\n"},
        {"1e-45 0 0  0 0 0  0 0 1e-45  0\nramp 3 1e-40 0 0  0 0 0  0 0 0  1\n", ""},
    };
    const QString path = m_dir.filePath("edges.txt");
    for (const auto& row : rows) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.script);
        f.close();
        const Result r = runEmulator({"--script", path, "--", "true"});
        if (row.err.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.status, 0);
        } else {
            QCOMPARE(r.err, "trackeremu: " + QFile::encodeName(path) + row.err);
            QCOMPARE(r.status, 2);
        }
    }
}

void TestTrackerEmu::testbedCannotBeMade() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The testbed is made in the temporary directory, and this one does not exist. The variable is
    // set for the emulator only; the test's own files are not affected.
    env.insert("TMPDIR", "/nonexistent/tmp");
    const Result r = runEmulator({"--", "true"}, env);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.startsWith("trackeremu: cannot create the testbed directory"), r.err);
}

void TestTrackerEmu::longScriptIsCheckedWholeBeforeTheProgramRuns_data() {
    QTest::addColumn<QByteArray>("lastLine");
    QTest::addColumn<QByteArray>("message"); // after "trackeremu: PATH:LINE"; empty: it runs
    QTest::newRow("every line good") << QByteArray("unplug 0.5\n") << QByteArray();
    QTest::newRow("the last line bad")
        << QByteArray("unplug soon\n")
        << QByteArray(": 'unplug' takes at most a time off the bus, 0 to 86400 seconds\n");
    QTest::newRow("the last line cut")
        << QByteArray("noreply") << QByteArray(": the line has no end");
}

void TestTrackerEmu::longScriptIsCheckedWholeBeforeTheProgramRuns() {
    QFETCH(QByteArray, lastLine);
    QFETCH(QByteArray, message);
    // Some 3 MB, far more than a few minutes of recording.
    const QString path = m_dir.filePath("long.txt"), marker = m_dir.filePath("ran-long");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const int lines = 70000;
    for (int i = 1; i < lines; ++i)
        f.write(QByteArray::number(i) + ".25 -3 0.5  0.1 0.2 0.3  -0.928 0 0.371  " +
                QByteArray::number(i % 2) + "\n");
    f.write(lastLine);
    f.close();
    // Guards the premise of the test: if the lines were shortened, the script might no longer be
    // long enough to show a check that stops partway. At about 48 bytes a line it comes to some
    // 3.3 MB.
    QVERIFY(QFileInfo(path).size() > 3000000);
    // Needed between rows: the first one runs the program and leaves the marker behind, which
    // would make the rows after it fail.
    QFile::remove(marker);

    const Result r = runEmulator({"--script", path, "--", "touch", marker});
    if (message.isEmpty()) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QVERIFY2(QFile::exists(marker), "the program did not run");
    } else {
        QCOMPARE(r.status, 2);
        const QByteArray where =
            "trackeremu: " + QFile::encodeName(path) + ":" + QByteArray::number(lines);
        // The message starts with its own colon, so the whole prefix reads PATH:70000: and then
        // the text.
        QVERIFY2(r.err.startsWith(where + message), r.err);
        QVERIFY2(!QFile::exists(marker), "the program ran anyway");
    }
}

void TestTrackerEmu::helpNamesExamplesThatExist() {
    const Result r = runEmulator({"--help"});
    QCOMPARE(r.status, 0);
    const int at = r.out.indexOf("example scripts: ");
    QVERIFY2(at >= 0, r.out);
    // 17 is the length of "example scripts: ", with its final space; the folder is the rest of
    // that line.
    const QByteArray folder = r.out.mid(at + 17).split('\n').first();
    // The help text names a path, and nothing else here would notice if the examples moved.
    // Looking for a file in the folder also rules out an empty or wrong directory.
    QVERIFY2(QFile::exists(QFile::decodeName(folder) + "/faults.txt"), folder);
}

// Makes a main() with a QCoreApplication, so the tests themselves need no display. The include
// after it brings in what moc generates for a Q_OBJECT class defined in a .cpp file; without it
// the class would not link.
QTEST_GUILESS_MAIN(TestTrackerEmu)
#include "tst_trackeremu.moc"
