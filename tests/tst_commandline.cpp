// tst_commandline - the real quadscene program's command line: help, version and bad arguments
// answered without a display, a missing display reported in one line, Qt's own options still
// taken (a list of platforms among them), a style sheet Qt could not read refused, each stereo
// mode started on the display, and where the tracker is plugged in.
//
// ctest runs it on a private X server (with-xvfb.sh); each case decides what display, if any,
// the program sees.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the built program as a separate process and judges it by its exit code, standard output
// and standard error. Runs that should end by themselves go through run(), which waits and returns
// a Run; runs that should stay up use a QProcess in the test, which waits for a word on standard
// output and then ends the program. Both take their surroundings from environment(): a display
// chosen by the case and one temporary configuration folder that the tests share. Exit code 2
// means a refused request, 1 a display or output file that could not be opened.
const int kTimeoutMs = 10000;

// The defaults describe a run that did not finish. A test compares status with NormalExit, so a
// hung program fails there without a special case.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out, err;
};

// A configuration folder of the test's own, so that no settings file of the user's counts.
QString configHome() {
    // Static, so the tests get the same folder, which is removed when this process ends. A
    // settings file left in it would affect the runs that follow.
    static QTemporaryDir dir;
    return dir.path();
}

// The program as a user starts it over ssh: no display unless one is given.
QProcessEnvironment environment(const QString& display) {
    // Copies this process's environment at the time of the call, so a variable set with qputenv
    // just before run() reaches the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", configHome());
    // isNull, not isEmpty: QString() leaves DISPLAY unset, while QString("") sets it to an empty
    // value. The missing-display cases need both.
    if (!display.isNull())
        env.insert("DISPLAY", display);
    return env;
}

Run run(const QStringList& arguments, const QString& display = QString()) {
    QProcess process;
    process.setProcessEnvironment(environment(display));
    process.start(QUADSCENE, arguments);
    Run r;
    // Also false when the program could not be started. Either way the default Run is returned,
    // after the kill has been waited for so that no process is left behind.
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitCode();
    r.status = process.exitStatus();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

public:
    // m_danglingLink is built from m_dir, which works because m_dir is declared before it and so
    // is constructed first. The link's target is a name in the same folder that is not created.
    TestCommandLine() : m_danglingLink(m_dir.filePath("ttyUSB-gone")) {
        QFile::link(m_dir.filePath("unplugged"), m_danglingLink);
        char name[128];
        // Stays empty when openpty fails; the cases that use the terminal then name no device and
        // fail.
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_terminal = name;
    }
    ~TestCommandLine() override {
        // Both ends stay open for the life of the test object. With the master closed the terminal
        // would be hung up, and the program could not use it as a serial line.
        close(m_master);
        close(m_slave);
    }

private slots:
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void missingDisplayIsOneLine_data();
    void missingDisplayIsOneLine();
    void qtOptionsStillWork_data();
    void qtOptionsStillWork();
    void badSettingIsOneLineAndTheProgramRuns();
    void recordingWithTrackerNoneInTheFileIsRefused();
    void unwritableTickTimesIsOneLine();
    void styleSheetQtCannotReadIsRefused_data();
    void styleSheetQtCannotReadIsRefused();

private:
    QTemporaryDir m_dir;
    QString m_danglingLink; // to a device node that is no longer there
    int m_master = -1, m_slave = -1;
    QString m_terminal; // a serial line without a tracker on it
};

// An expected text that ends in a newline is the whole output; one without is a piece to be found
// somewhere in the help. The test tells the two kinds apart by that last character.
void TestCommandLine::helpAndVersionNeedNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected"); // what standard output holds
    const QByteArray version = "quadscene " QUADSCENE_VERSION "\n";
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray("--version");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("--version");
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
    // Help wins over whatever else the line holds, a bad option included.
    QTest::newRow("help after a bad option")
        << QStringList{"--bogus", "--help"} << QByteArray("--help");
    QTest::newRow("--help names the stereo modes")
        << QStringList{"--help"} << QByteArray("--stereo-mode <mode>");
    QTest::newRow("--help names the settings file")
        << QStringList{"--help"} << (configHome() + "/quadscene/quadscene.ini").toLocal8Bit();
    QTest::newRow("--help names the filter's numbers")
        << QStringList{"--help"} << QByteArray("--filter-min-cutoff <hz>");
    QTest::newRow("--help names keyboard-only use")
        << QStringList{"--help"} << QByteArray("none looks for no tracker, for");
    QTest::newRow("version after Qt's options")
        << QStringList{"-platform", "xcb", "-style", "fusion", "--version"} << version;
}

void TestCommandLine::helpAndVersionNeedNoDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    // A display that cannot be reached, to be sure none is opened.
    for (const QString& display : {QString(), QString(":4242")}) {
        // Nothing may reach standard error in either run: an attempt to open display :4242 would
        // show up there or in the exit code.
        const Run r = run(arguments, display);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        if (expected.endsWith('\n')) {
            QCOMPARE(r.out, expected);
        } else {
            QVERIFY2(r.out.startsWith("Usage: "), r.out.constData());
            QVERIFY2(r.out.contains(expected), r.out.constData());
        }
    }
}

// firstLine is compared as a whole, so the wording, the quotes and the full stop in these rows are
// part of what is tested. A change to a message in the program needs the same change here.
void TestCommandLine::badArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << QByteArray("quadscene: Unknown option 'bogus'.");
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << QByteArray("quadscene: Unknown option 'x'.");
    QTest::newRow("Qt option without its value")
        << QStringList{"-platform"} << QByteArray("quadscene: Missing value after '-platform'.");
    // Qt takes these only as two words; its value in the same word would pass unseen.
    QTest::newRow("-display=")
        << QStringList{"-display=:0"}
        << QByteArray("quadscene: Qt's option '-display' takes its value as the next argument.");
    QTest::newRow("--platform=")
        << QStringList{"--platform=xcb"}
        << QByteArray("quadscene: Qt's option '--platform' takes its value as the next argument.");
    QTest::newRow("a stray argument")
        << QStringList{"scene.txt"} << QByteArray("quadscene: unexpected argument 'scene.txt'.");
    QTest::newRow("--stereo-mode without its mode")
        << QStringList{"--stereo-mode"}
        << QByteArray("quadscene: Missing value after '--stereo-mode'.");
    // Put after the message for an unknown mode. The list is spelled out in order, so a mode added
    // to the program also has to be added here.
    const QByteArray modes = "; the modes are quad-buffer, anaglyph, side-by-side, "
                             "row-interleaved, column-interleaved, checkerboard, over-under, "
                             "side-by-side-full.";
    QTest::newRow("unknown stereo mode") << QStringList{"--stereo-mode", "interlaced"}
                                         << "quadscene: unknown stereo mode 'interlaced'" + modes;
    QTest::newRow("stereo mode in capitals") << QStringList{"--stereo-mode=Anaglyph"}
                                             << "quadscene: unknown stereo mode 'Anaglyph'" + modes;
    QTest::newRow("empty stereo mode")
        << QStringList{"--stereo-mode="} << "quadscene: unknown stereo mode ''" + modes;
    // The last of several is the one taken, and it is checked.
    QTest::newRow("a bad stereo mode after a good one")
        << QStringList{"--stereo-mode", "anaglyph", "--stereo-mode", "red-cyan"}
        << "quadscene: unknown stereo mode 'red-cyan'" + modes;

    // The tracker's seat: a serial device that is there, at a speed the link knows.
    const QByteArray baudAlone = "quadscene: --baud is the speed of a serial line; name its "
                                 "device with --tracker DEVICE.";
    const QByteArray speeds = " for --baud; the speeds are 9600, 19200, 38400, 57600 or 115200.";
    QTest::newRow("--baud without --tracker") << QStringList{"--baud", "9600"} << baudAlone;
    QTest::newRow("--baud with --tracker usb")
        << QStringList{"--tracker", "usb", "--baud", "115200"} << baudAlone;
    QTest::newRow("--baud with --tracker none")
        << QStringList{"--tracker", "none", "--baud", "9600"} << baudAlone;
    // The recording option comes first on this line and the tracker after it, so the conflict has
    // to be judged once the whole line has been read.
    QTest::newRow("--tracker none with --record-stylus")
        << QStringList{"--record-stylus", m_dir.filePath("session.txt"), "--tracker", "none"}
        << QByteArray("quadscene: --record-stylus keeps what the tracker sends, and --tracker "
                      "none looks for no tracker; leave out one of the two.");
    QTest::newRow("--tracker without its device")
        << QStringList{"--tracker"} << QByteArray("quadscene: Missing value after '--tracker'.");
    QTest::newRow("empty device") << QStringList{"--tracker="}
                                  << QByteArray("quadscene: --tracker needs 'usb' or the path of "
                                                "a serial device.");
    QTest::newRow("a device that is not there")
        << QStringList{"--tracker", "/nonexistent/ttyUSB7"}
        << QByteArray("quadscene: no serial device '/nonexistent/ttyUSB7' (is the tracker "
                      "plugged in?).");
    // The link itself is there but its target is not, so a check that stopped at the link's own
    // existence would accept it.
    QTest::newRow("a link to a device that is gone")
        << QStringList{"--tracker", m_danglingLink}
        << "quadscene: no serial device '" + m_danglingLink.toLocal8Bit() +
               "' (is the tracker plugged in?).";
    // /dev/null exists, so a missing device cannot be the reason for the refusal. 4800 is an
    // ordinary serial speed, just not one of the five that are offered.
    QTest::newRow("a speed the link does not know")
        << QStringList{"--tracker", "/dev/null", "--baud", "4800"}
        << "quadscene: unknown speed '4800'" + speeds;
    QTest::newRow("a speed with a unit")
        << QStringList{"--tracker", "/dev/null", "--baud", "9600baud"}
        << "quadscene: unknown speed '9600baud'" + speeds;
    // 0x2580 is 9600, a speed on the list: the row is refused for its notation and not for its
    // value.
    QTest::newRow("a speed in hexadecimal")
        << QStringList{"--tracker", "/dev/null", "--baud=0x2580"}
        << "quadscene: unknown speed '0x2580'" + speeds;
    QTest::newRow("a negative speed") << QStringList{"--tracker", "/dev/null", "--baud=-9600"}
                                      << "quadscene: unknown speed '-9600'" + speeds;
    // Both values are bad, and only the speed may be named. This fixes the order of the two
    // checks.
    QTest::newRow("the speed is checked before the device")
        << QStringList{"--tracker", "/nonexistent/ttyS9", "--baud", "300"}
        << "quadscene: unknown speed '300'" + speeds;
    const QByteArray separation = "quadscene: --eye-separation takes a number from 0 to 10, not ";
    const QByteArray parallax = "quadscene: --zero-parallax takes a number from 35 to 100, not ";
    QTest::newRow("--eye-separation without its value")
        << QStringList{"--eye-separation"}
        << QByteArray("quadscene: Missing value after '--eye-separation'.");
    // NaN makes both "below 0" and "above 10" false, so a range check written that way would let
    // it in.
    QTest::newRow("--eye-separation nan")
        << QStringList{"--eye-separation", "nan"} << separation + "'nan'.";
    QTest::newRow("--eye-separation negative")
        << QStringList{"--eye-separation=-0.1"} << separation + "'-0.1'.";
    QTest::newRow("--eye-separation too large")
        << QStringList{"--eye-separation", "1e3"} << separation + "'1e3'.";
    // A decimal comma is not accepted, whatever the user's locale writes; the value must not be
    // cut short to 3 either.
    QTest::newRow("--eye-separation as text")
        << QStringList{"--eye-separation", "3,5"} << separation + "'3,5'.";
    QTest::newRow("--zero-parallax inf")
        << QStringList{"--zero-parallax", "inf"} << parallax + "'inf'.";
    QTest::newRow("--zero-parallax before the near plane")
        << QStringList{"--zero-parallax", "0.5"} << parallax + "'0.5'.";
    // Pairs such as these left both eyes looking past the scene.
    QTest::newRow("--eye-separation beyond the depth that shows the scene")
        << QStringList{"--eye-separation", "20"} << separation + "'20'.";
    QTest::newRow("--zero-parallax nearer than the depth that shows the scene")
        << QStringList{"--zero-parallax", "1"} << parallax + "'1'.";
    // Just past the upper limit. The limit itself, 100, is started in the cases that must run, so
    // the pair pins the range as inclusive.
    QTest::newRow("--zero-parallax beyond the far plane")
        << QStringList{"--zero-parallax", "100.01"} << parallax + "'100.01'.";
    QTest::newRow("--swap-eyes takes no value")
        << QStringList{"--swap-eyes=yes"}
        << QByteArray("quadscene: Unexpected value after '--swap-eyes'.");
    const QByteArray filters = "; the filters are none and one-euro.";
    QTest::newRow("unknown filter")
        << QStringList{"--filter", "kalman"} << "quadscene: unknown filter 'kalman'" + filters;
    QTest::newRow("filter in capitals")
        << QStringList{"--filter=One-Euro"} << "quadscene: unknown filter 'One-Euro'" + filters;
    QTest::newRow("--filter without its name")
        << QStringList{"--filter"} << QByteArray("quadscene: Missing value after '--filter'.");
    const QByteArray minCutoff = "quadscene: --filter-min-cutoff takes a number from 0.01 to 100, "
                                 "not ";
    const QByteArray beta = "quadscene: --filter-beta takes a number from 0 to 100, not ";
    const QByteArray dCutoff = "quadscene: --filter-d-cutoff takes a number from 0.01 to 100, not ";
    QTest::newRow("--filter-min-cutoff 0, which would hold a still stylus for ever")
        << QStringList{"--filter", "one-euro", "--filter-min-cutoff", "0"} << minCutoff + "'0'.";
    QTest::newRow("--filter-min-cutoff as text")
        << QStringList{"--filter-min-cutoff", "1Hz"} << minCutoff + "'1Hz'.";
    QTest::newRow("--filter-beta negative")
        << QStringList{"--filter-beta=-0.1"} << beta + "'-0.1'.";
    QTest::newRow("--filter-beta nan") << QStringList{"--filter-beta", "nan"} << beta + "'nan'.";
    QTest::newRow("--filter-beta too large")
        << QStringList{"--filter-beta", "100.5"} << beta + "'100.5'.";
    QTest::newRow("--filter-d-cutoff inf")
        << QStringList{"--filter-d-cutoff", "inf"} << dCutoff + "'inf'.";
    // Written as a finite number but too large for a double, so it must be refused like inf. The
    // message quotes the text as typed, not the converted value.
    QTest::newRow("--filter-d-cutoff overflowing")
        << QStringList{"--filter-d-cutoff", "1e400"} << dCutoff + "'1e400'.";
    QTest::newRow("--filter-d-cutoff empty")
        << QStringList{"--filter-d-cutoff="} << dCutoff + "''.";
}

void TestCommandLine::badArgumentsAreRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstLine);
    // Refused before any display is looked for: with none, and with a working one.
    for (const QString& display : {QString(), qEnvironmentVariable("DISPLAY")}) {
        const Run r = run(arguments, display);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QByteArray());
        // The first line is the message and the second begins the usage. value(1) gives an empty
        // array when there is no second line, so a short answer fails the check below rather than
        // stopping the test program.
        const QList<QByteArray> lines = r.err.split('\n');
        QCOMPARE(lines.first(), firstLine);
        QVERIFY2(lines.value(1).startsWith("Usage: "), r.err.constData());
        QVERIFY2(r.err.contains("--help"), r.err.constData());
    }
}

void TestCommandLine::missingDisplayIsOneLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("DISPLAY unset")
        << QStringList() << QString()
        << QByteArray("quadscene: cannot open display: DISPLAY is not set");
    // An empty DISPLAY gets the same message as an unset one, not one that names an empty display.
    QTest::newRow("DISPLAY empty")
        << QStringList() << QString("")
        << QByteArray("quadscene: cannot open display: DISPLAY is not set");
    QTest::newRow("no server there") << QStringList() << QString(":4242")
                                     << QByteArray("quadscene: cannot open display ':4242'");
    // DISPLAY names a working server here, so the failure shows that the option wins over the
    // variable and that there is no falling back to it.
    QTest::newRow("-display names none")
        << QStringList{"-display", ":4243"} << qEnvironmentVariable("DISPLAY")
        << QByteArray("quadscene: cannot open display ':4243'");
    QTest::newRow("-platform xcb")
        << QStringList{"-platform", "xcb"} << QString()
        << QByteArray("quadscene: cannot open display: DISPLAY is not set");
    // Qt would try xcb after a wayland that is not there, or cannot start without its display.
    QTest::newRow("-platform 'wayland;xcb'")
        << QStringList{"-platform", "wayland;xcb"} << QString()
        << QByteArray("quadscene: cannot open display: DISPLAY is not set");
}

void TestCommandLine::missingDisplayIsOneLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QByteArray, start);
    const Run r = run(arguments, display);
    // Qt's own reaction would be an abort (exit 134) with advice to reinstall.
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    // Just the start is compared, which leaves room for a reason after it. One newline, and that
    // at the very end, then shows that the message is a single complete line.
    QVERIFY2(r.err.startsWith(start), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.err.endsWith('\n'));
}

void TestCommandLine::qtOptionsStillWork_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    const QString display = qEnvironmentVariable("DISPLAY");
    QTest::newRow("none") << QStringList() << display;
    // The environment gives no display in this row and the next, so the program can only start by
    // taking it from the option.
    QTest::newRow("-display, DISPLAY unset") << QStringList{"-display", display} << QString();
    QTest::newRow("--display") << QStringList{"--display", display} << QString();
    QTest::newRow("style, reverse, title")
        << QStringList{"-platform", "xcb", "-style", "fusion", "-reverse", "-qwindowtitle", "q"}
        << display;
    QTest::newRow("--stereo-mode quad-buffer")
        << QStringList{"--stereo-mode", "quad-buffer"} << display;
    QTest::newRow("--stereo-mode anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << display;
    QTest::newRow("--stereo-mode=side-by-side")
        << QStringList{"--stereo-mode=side-by-side"} << display;
    // A single dash before the long name must work too, and not be read letter by letter as -s,
    // -t, -e.
    QTest::newRow("-stereo-mode among Qt's options")
        << QStringList{"-style", "fusion", "-stereo-mode", "anaglyph"} << display;
    QTest::newRow("--tracker usb") << QStringList{"--tracker", "usb"} << display;
    // Qt tries a list in turn, starting the first it can.
    QTest::newRow("-platform 'wayland;xcb'") << QStringList{"-platform", "wayland;xcb"} << display;
    QTest::newRow("-platform 'bogus:opt;xcb;offscreen'")
        << QStringList{"-platform", "bogus:opt;xcb;offscreen"} << display;
    // A terminal at each speed it knows; no tracker answers there, which is no reason to stop.
    for (const char* baud : {"9600", "19200", "38400", "57600", "115200"})
        QTest::newRow(qPrintable(QString("--tracker a terminal --baud %1").arg(baud)))
            << QStringList{"--tracker", m_terminal, "--baud", baud} << display;
    for (const char* mode : {"row-interleaved", "column-interleaved", "checkerboard", "over-under",
                             "side-by-side-full"})
        QTest::newRow(mode) << QStringList{"--stereo-mode", mode} << display;
    // The numbers lie on their limits, 0.01, 0 and 100, and must be accepted; the refused cases
    // use values outside them, such as 0, -0.1 and 100.5.
    QTest::newRow("--filter one-euro with its numbers at their bounds")
        << QStringList{"--filter",      "one-euro", "--filter-min-cutoff", "0.01",
                       "--filter-beta", "0",        "--filter-d-cutoff",   "100"}
        << display;
    QTest::newRow("--filter none") << QStringList{"--filter", "none"} << display;
    // 0 is the lower end of the eye separation and 100 the upper end of the zero parallax: both
    // ranges include their ends.
    QTest::newRow("swapped eyes and a depth")
        << QStringList{"--swap-eyes", "--eye-separation", "0", "--zero-parallax", "100"} << display;
}

void TestCommandLine::qtOptionsStillWork() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run this under with-xvfb.sh");
    QProcess process;
    process.setProcessEnvironment(environment(display));
    process.start(QUADSCENE, arguments);
    // "Conectado" ends the tracker set-up inside the window's construction, on the display.
    QByteArray out;
    // The condition is evaluated again and again, and output arrives in pieces, so it is gathered
    // in out; "Conectado" may be split between two reads. A program that has already stopped ends
    // the wait early.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("Conectado") ||
                                 process.state() == QProcess::NotRunning,
                             kTimeoutMs);
    // Leaves time for a failure just after the set-up to show; "Conectado" alone does not prove
    // that the window came up and stayed.
    QTest::qWait(300);
    // Noted before terminate(), which would make the answer false for a healthy program as well.
    // The check waits until the process has ended, since a failed QVERIFY returns at once and
    // would leave it running.
    const bool running = process.state() == QProcess::Running;
    process.terminate();
    process.waitForFinished(kTimeoutMs);
    QVERIFY2(running, process.readAllStandardError().left(2000).constData());
}

void TestCommandLine::badSettingIsOneLineAndTheProgramRuns() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run this under with-xvfb.sh");
    const QString path = configHome() + "/quadscene/quadscene.ini";
    QVERIFY(QDir().mkpath(configHome() + "/quadscene"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One good line and one bad one: the bad value must be reported and replaced by its default,
    // and the good one must pass without a word.
    file.write("stereo-mode=checkerboard\neye-separation=far\n");
    file.close();
    QProcess process;
    process.setProcessEnvironment(environment(qEnvironmentVariable("DISPLAY")));
    process.start(QUADSCENE, {"--zero-parallax", "50"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("Conectado") ||
                                 process.state() == QProcess::NotRunning,
                             kTimeoutMs);
    const bool running = process.state() == QProcess::Running;
    process.terminate();
    process.waitForFinished(kTimeoutMs);
    // Removed before the checks below, because a failed check returns at once and the file would
    // then be read by later runs from the shared folder.
    QFile::remove(path);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(running, err.constData());
    // Gathers what the program said besides "No Connection" and blank lines. Comparing the whole
    // list with one entry shows that the good setting and the --zero-parallax option brought no
    // message of their own.
    QByteArrayList said;
    for (const QByteArray& line : err.split('\n'))
        if (line != "No Connection" && !line.isEmpty())
            said << line;
    QCOMPARE(said, QByteArrayList{"quadscene: " + path.toLocal8Bit() +
                                  ": eye-separation=far is not a number from 0 to 10; using 3.5"});
}

// The same conflict as --tracker none with --record-stylus, but with one half in the settings
// file. The message then has to name that file, since the command line alone does not show the
// cause.
void TestCommandLine::recordingWithTrackerNoneInTheFileIsRefused() {
    const QString path = configHome() + "/quadscene/quadscene.ini";
    QVERIFY(QDir().mkpath(configHome() + "/quadscene"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("tracker=none\n");
    file.close();
    const QString recording = m_dir.filePath("from-the-file.txt");
    const Run r = run({"--record-stylus", recording}, qEnvironmentVariable("DISPLAY"));
    QFile::remove(path);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.err,
             "quadscene: --record-stylus keeps what the tracker sends, and tracker=none in " +
                 QFile::encodeName(path) + " looks for no tracker; name it with --tracker\n");
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    // The refusal must come before the recording is opened, or an empty file would be left behind.
    QVERIFY(!QFile::exists(recording));
}

void TestCommandLine::unwritableTickTimesIsOneLine() {
    // Set in this process, from which run() copies its environment, and unset straight after the
    // run so that later programs do not inherit it.
    qputenv("QUADSCENE_TICK_TIMES", "/nonexistent/ticks.txt");
    const Run r = run({}, qEnvironmentVariable("DISPLAY"));
    qunsetenv("QUADSCENE_TICK_TIMES");
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.err, QByteArray("quadscene: cannot write the tick times /nonexistent/ticks.txt: No "
                               "such file or directory\n"));
    // 1 and not 2: the command line was in order, but a file could not be written.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
}

void TestCommandLine::styleSheetQtCannotReadIsRefused_data() {
    // The folder is created afresh for each row and its name is not known when the table is built,
    // so a marker holds its place.
    QTest::addColumn<QStringList>("arguments"); // @DIR@ stands for a folder of the test's
    QTest::addColumn<QByteArray>("line");       // @DIR@ too
    QTest::newRow("/dev/zero") << QStringList{"-stylesheet", "/dev/zero"}
                               << QByteArray("quadscene: -stylesheet /dev/zero is refused: it is "
                                             "not a regular file");
    // The message is the same for the one-word, the two-word and the double-dash form; it names
    // the option as -stylesheet in each.
    QTest::newRow("-stylesheet=/dev/zero")
        << QStringList{"-stylesheet=/dev/zero"}
        << QByteArray("quadscene: -stylesheet /dev/zero is refused: it is not a regular file");
    QTest::newRow("a folder") << QStringList{"--stylesheet", "@DIR@"}
                              << QByteArray("quadscene: -stylesheet @DIR@ is refused: it is not a "
                                            "regular file");
    QTest::newRow("a FIFO") << QStringList{"-stylesheet", "@DIR@/sheet.fifo"}
                            << QByteArray("quadscene: -stylesheet @DIR@/sheet.fifo is refused: it "
                                          "is not a regular file");
    QTest::newRow("a file over 16 MiB")
        << QStringList{"-style", "fusion", "-stylesheet", "@DIR@/huge.qss"}
        << QByteArray("quadscene: -stylesheet @DIR@/huge.qss is refused: it is larger than 16 MiB");
}

void TestCommandLine::styleSheetQtCannotReadIsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    // Opening a FIFO to read waits for a writer, and there is none. A program that opened it
    // before looking at its type would hang until run() gives up.
    QVERIFY(mkfifo(QFile::encodeName(dir.filePath("sheet.fifo")).constData(), 0600) == 0);
    QFile huge(dir.filePath("huge.qss"));
    // (16 << 20) + 1 is 16777217 bytes, one more than 16 MiB, so the row sits right at the limit.
    // resize() sets the length without the test writing that much data.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize((16 << 20) + 1));
    huge.close();
    arguments.replaceInStrings("@DIR@", dir.path());
    // On the display, where Qt would read the sheet (and abort, or wait, or take it all).
    const Run r = run(arguments, qEnvironmentVariable("DISPLAY"));
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.err, line.replace("@DIR@", QFile::encodeName(dir.path())) + "\n");
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
}

// This process opens no window and needs just the event loop for QProcess and the waits. Without a
// GUI application it starts even where there is no display, and the display stays a matter for the
// program it runs.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
