// tst_endtoend - the real quadscene program on an X server. Against the emulated tracker: the
// commands it sends, the lines it prints while the stylus grabs, carries and lets go, and the
// sphere's colour while the ray points, the tracker leaving the bus and coming back, and a
// recorded stylus session and its replay. Without a tracker: what it reports, that the keyboard
// still flies the quadcopter, what the stereo switch says and shows in each stereo mode, and
// which mode asks the display for a stereo visual.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend FUNCTION.
#include "trackersetup.h"
#include "xtoplevel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

const QByteArray kSetUp = trackerSetUpBytes();

const char kWindowClass[] = "quadscene";
// What a loaded machine may take; a passing run waits far less.
const int kTimeoutMs = 10000;
// The 15 ms tick gives 66.7 ticks a second at most; the rest is room for the measuring.
const double kMaxTicksPerSecond = 75;
// Far below what a loaded machine gives; a stalled or runaway tick still fails.
const double kMinTicksPerSecond = 20;

// In window coordinates: the scene view fills the window right of the camera panel, and the
// quadcopter starts in its upper middle.
const QRect kViewArea(160, 5, 630, 345);
const QRect kSphereArea(330, 30, 300, 180);
const QPoint kFloorPoint(470, 300);  // a click there focuses the view
const QPoint kStereoButton(80, 339); // "Activa VE", at the foot of the panel

const QByteArray kNoStereoVisual =
    "quadscene: this display has no quad-buffered stereo, so only the left image is shown; "
    "--stereo-mode anaglyph or --stereo-mode side-by-side work on this display";

// The sphere's material is pure red or pure blue; lit, it goes from that colour towards white,
// keeping the other two channels equal. The orange boxes, the steel-blue floor and ray, the
// green frame and the grey blades never show both.
bool sphereRed(QRgb c) {
    return qRed(c) - std::max(qGreen(c), qBlue(c)) >= 60 && std::abs(qGreen(c) - qBlue(c)) <= 12;
}

bool sphereBlue(QRgb c) {
    return qBlue(c) - std::max(qRed(c), qGreen(c)) >= 60 && std::abs(qRed(c) - qGreen(c)) <= 12;
}

struct Sphere {
    int red = 0;
    int blue = 0;
    QPointF centre; // of the pixels of either colour
};

Sphere findSphere(const QImage& image, const QRect& area) {
    Sphere s;
    double sx = 0, sy = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool red = sphereRed(c), blue = sphereBlue(c);
            s.red += red;
            s.blue += blue;
            if (red || blue) {
                sx += x;
                sy += y;
            }
        }
    }
    const int n = s.red + s.blue;
    if (n > 0)
        s.centre = QPointF(sx / n, sy / n);
    return s;
}

QByteArray describe(const Sphere& s) {
    return QString::asprintf("%d red, %d blue pixels, centred at (%.1f, %.1f)", s.red, s.blue,
                             s.centre.x(), s.centre.y())
        .toLatin1();
}

// Synthetic input through the X server, as a user's keyboard and mouse would give it.
bool xdotool(const QStringList& args) {
    return QProcess::execute("xdotool", args) == 0;
}

// One run of quadscene, alone or under the emulated tracker, ended by closing its window.
class Program {
public:
    ~Program() { stop(); }

    bool startAlone(const QStringList& args = {}) { return start(QUADSCENE, args); }

    // Without a tracker, every GL and GLX call it makes written to `trace` by apitrace.
    bool startTraced(const QString& trace, const QStringList& args) {
        return start("apitrace", QStringList{"trace", "-o", trace, QUADSCENE} + args);
    }

    // An empty script leaves the stylus resting with the ray where it starts.
    bool startWithTracker(const QString& script, const QStringList& programArgs = {}) {
        m_log = m_dir.filePath("commands.bin");
        QStringList args{"--log", m_log};
        if (!script.isEmpty())
            args << "--script" << script;
        args << "--" << QUADSCENE << programArgs;
        return start(TRACKEREMU, args);
    }

    // The stylus steered by hand, in the emulator's own window; standard output line by line.
    bool startByHand() {
        m_log = m_dir.filePath("commands.bin");
        return start(TRACKEREMU, {"--log", m_log, "--hand", "--", "stdbuf", "-oL", QUADSCENE});
    }

    // The window is up and the scene in it drawn.
    bool shown() {
        const QImage image = grab();
        if (image.isNull())
            return false;
        const Sphere s = findSphere(image, kSphereArea);
        return s.red + s.blue > 100;
    }

    // Its window, in window coordinates; null while it is not shown.
    QImage grab() const {
        const QRect r = topLevelGeometry(kWindowClass);
        if (r.isEmpty())
            return {};
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Ticks begun so far: the emulated tracker's polls or, without one, the pairs of reports
    // of the missing connection after the six of the set-up.
    int ticks() {
        return m_log.isEmpty() ? std::max(0, (int(err().count('\n')) - 6) / 2) : polls();
    }

    // Nothing on the screen changes over four ticks; the automatic turn alone would turn the
    // quadcopter by 8 degrees.
    bool still() {
        const QImage first = grab();
        const int from = ticks();
        return !first.isNull() &&
               QTest::qWaitFor([&] { return ticks() >= from + 4; }, kTimeoutMs) && grab() == first;
    }

    bool click(QPoint inWindow) {
        const QRect r = topLevelGeometry(kWindowClass);
        const QPoint at = r.topLeft() + inWindow;
        return !r.isEmpty() && xdotool({"mousemove", QString::number(at.x()),
                                        QString::number(at.y()), "click", "1"});
    }

    QByteArray log() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // "p" requests the emulated tracker has had so far, i.e. ticks begun.
    int polls() const { return std::max(0, int(QFile(m_log).size()) - kSetUp.size()); }

    const QByteArray& out() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }

    const QByteArray& err() {
        // Takes in what waits in the pipe too, so that counting lines counts ticks up to now.
        m_process.waitForReadyRead(0);
        m_err += m_process.readAllStandardError();
        return m_err;
    }

    // Closes a window (the program's unless told) as a window manager would, and waits for the
    // program to end.
    bool close(const char* window = kWindowClass) {
        if (!closeTopLevel(window) || !m_process.waitForFinished(kTimeoutMs))
            return false;
        out();
        err();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    // Sends a signal, which the emulator hands on to the program, and waits for the end.
    bool signal(int number) {
        ::kill(pid_t(m_process.processId()), number);
        if (!m_process.waitForFinished(kTimeoutMs))
            return false;
        out();
        err();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    int exitCode() const { return m_process.exitCode(); }
    qint64 msRunning() const { return m_clock.elapsed(); }

private:
    bool start(const QString& program, const QStringList& args) {
        m_clock.start();
        m_process.start(program, args);
        if (m_process.waitForStarted())
            return true;
        qWarning("%s: %s", qPrintable(program), qPrintable(m_process.errorString()));
        return false;
    }

    // The emulator hands SIGTERM on to the program and then removes its testbed.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_out, m_err;
};

// Events counted over a second of the program's running, per second.
template <typename Count> double ratePerSecond(Count count) {
    const int before = count();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    const int after = count();
    return (after - before) / (clock.nsecsElapsed() / 1e9);
}

QString carryLine(double x, double y, double z) {
    return QString::asprintf("%f   %f   %f   ", x, y, z);
}

QByteArray carried(const QList<QVector<double>>& centres) {
    QByteArray text;
    for (const QVector<double>& c : centres)
        text += carryLine(c[0], c[1], c[2]).toLatin1() + "\n\n";
    return text;
}

const QByteArray kLost = "quadscene: tracker lost; waiting for it to come back";
// The emulator's own lines on the shared standard error begin with this.
const QByteArray kEmulator = "trackeremu: ";

// The program's lines on standard error, without the emulator's.
QList<QByteArray> programLines(const QByteArray& err) {
    QList<QByteArray> lines;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith(kEmulator))
            lines << line;
    return lines;
}

// When the emulator put the tracker on the bus, in seconds of the monotonic clock.
QList<double> onTheBus(const QByteArray& err) {
    QList<double> times;
    for (const QByteArray& line : err.split('\n')) {
        if (!line.startsWith(kEmulator + "[") || !line.endsWith("] tracker on the bus"))
            continue;
        times
            << line.mid(kEmulator.size() + 1, line.indexOf(']') - kEmulator.size() - 1).toDouble();
    }
    return times;
}

double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Finished {
    int status; // exit code, or -1 when it did not end normally in time
    QByteArray out, err;
};

Finished runToTheEnd(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(4 * kTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, p.readAllStandardOutput(), "did not end: " + p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// quadscene under the emulated tracker, recording into `recording` until the script runs out.
Finished recordSession(const QString& script, const QString& recording) {
    return runToTheEnd(TRACKEREMU, {"--stop-at-end", "--script", script, "--", QUADSCENE,
                                    "--record-stylus", recording});
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The steps of a recording: its lines without comments.
QList<QByteArray> recordedSteps(const QByteArray& recording) {
    QList<QByteArray> steps;
    for (const QByteArray& line : recording.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            steps << line;
    return steps;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void setUpThenOnePollPerTick();
    void sphereColourFollowsTheRay_data();
    void sphereColourFollowsTheRay();
    void grabCarryAndRelease();
    void withoutTrackerEveryTickReports();
    void keyboardFliesWithoutTracker();
    void unplugDuringCarryThenPlugBack();
    void startWithoutTrackerThenPlugIn();
    void stylusByHandAimsGrabsAndCarries();
    void closingEitherWindowEndsBoth_data();
    void closingEitherWindowEndsBoth();
    void recordedSessionReplaysTickForTick();
    void unplugDownToZeroReplaysToTheEnd_data();
    void unplugDownToZeroReplaysToTheEnd();
    void recordingIsWholeHoweverTheProgramEnds_data();
    void recordingIsWholeHoweverTheProgramEnds();
    void recordingThatCannotBeWritten_data();
    void recordingThatCannotBeWritten();
    void stereoSwitchInEachMode_data();
    void stereoSwitchInEachMode();
    void desktopActionsStartEveryMode();
    void onlyQuadBufferAsksForAStereoVisual_data();
    void onlyQuadBufferAsksForAStereoVisual();
};

void TestEndToEnd::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run this test on an X server (ctest does)");
    QVERIFY2(QProcess::execute("xdotool", {"version"}) == 0,
             "xdotool is missing: scripts/setup.sh");
    // The screenshots and the clicks must find only the window of the program they started.
    QVERIFY2(topLevelGeometry(kWindowClass).isEmpty(), "a quadscene window is already open");
}

void TestEndToEnd::setUpThenOnePollPerTick() {
    Program program;
    QVERIFY(program.startWithTracker(QString()));
    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() >= 10, "no polls reached the tracker", kTimeoutMs);

    const double rate = ratePerSecond([&] { return program.polls(); });
    qInfo("%.1f polls per second under the emulated tracker", rate);
    QVERIFY2(rate >= kMinTicksPerSecond && rate <= kMaxTicksPerSecond, QByteArray::number(rate));

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    const double seconds = program.msRunning() / 1000.0;
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), QByteArray("Conectado"));
    QCOMPARE(program.err(), QByteArray());

    const QByteArray log = program.log();
    QCOMPARE(log.left(kSetUp.size()), kSetUp);
    const QByteArray polls = log.mid(kSetUp.size());
    QCOMPARE(polls.count('p'), polls.size());
    QVERIFY2(polls.size() <= seconds * kMaxTicksPerSecond,
             qPrintable(QString("%1 polls in %2 s").arg(polls.size()).arg(seconds)));
}

void TestEndToEnd::sphereColourFollowsTheRay_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("red");
    QTest::newRow("ray through the quadcopter") << "aim-at-quadcopter.txt" << true;
    QTest::newRow("ray pointing away, its line through it") << "aim-behind-quadcopter.txt" << true;
    QTest::newRow("ray past the quadcopter") << "aim-past-quadcopter.txt" << false;
    QTest::newRow("ray where it starts") << QString() << false;
}

void TestEndToEnd::sphereColourFollowsTheRay() {
    QFETCH(QString, script);
    QFETCH(bool, red);
    Program program;
    QVERIFY(program.startWithTracker(script.isEmpty() ? script : TEST_DATA "/" + script));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown() && program.polls() >= 5, "no scene on the screen",
                              kTimeoutMs);

    const Sphere s = findSphere(program.grab(), kSphereArea);
    if (red)
        QVERIFY2(s.red > 300 && s.blue < 20, describe(s));
    else
        QVERIFY2(s.blue > 300 && s.red < 20, describe(s));
    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
}

void TestEndToEnd::grabCarryAndRelease() {
    // Record numbers in data/grab.txt.
    const int kFirstMove = 82, kRecords = 139;

    Program program;
    QVERIFY(program.startWithTracker(TEST_DATA "/grab.txt"));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    const Sphere before = findSphere(program.grab(), kViewArea);
    // Only from here on the stylus moves the quadcopter.
    QVERIFY2(program.polls() < kFirstMove - 1, "the window came up too late to see the start");

    QTRY_VERIFY2_WITH_TIMEOUT(program.polls() >= kRecords + 20, "the script did not run through",
                              kTimeoutMs);
    const Sphere after = findSphere(program.grab(), kViewArea);
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());

    QStringList expected;
    const double carried[][3] = {{0, 10, 0},   {0.4, 10, 0}, {0.8, 10, 0}, {1.6, 10, 0},
                                 {1.6, 10, 1}, {1.6, 10, 2}, {1.6, 11, 2}, {1.6, 9, 2},
                                 {1.6, 9, 2},  {1.6, 9, 2},  {1.6, 9, 2},  {2, 11, 2}};
    for (const auto& c : carried)
        expected << carryLine(c[0], c[1], c[2]) << QString();
    expected.first().prepend("Conectado");
    expected << QString(); // after the last line end
    const QStringList printed = QString::fromLatin1(program.out()).split('\n');
    QVERIFY2(printed.size() == expected.size(), qPrintable("it printed:\n" + printed.join('\n')));
    QCOMPARE(printed, expected);

    // Left at (2, 11, 2): right of, above and nearer than where it started.
    QVERIFY2(after.centre.x() - before.centre.x() > 8 && after.centre.y() < before.centre.y() - 2,
             describe(before) + " before, " + describe(after) + " after");
}

void TestEndToEnd::withoutTrackerEveryTickReports() {
    Program program;
    QVERIFY(program.startAlone());
    QTRY_COMPARE_WITH_TIMEOUT(program.out(), QByteArray("Error opening USB connection\nConectado"),
                              kTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);

    const double rate = ratePerSecond([&] { return program.ticks(); });
    qInfo("%.1f ticks per second without a tracker", rate);
    QVERIFY2(rate >= kMinTicksPerSecond && rate <= kMaxTicksPerSecond, QByteArray::number(rate));

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), QByteArray("Error opening USB connection\nConectado"));
    const QByteArray err = program.err();
    QVERIFY(err.endsWith('\n'));
    const QList<QByteArray> lines = err.left(err.size() - 1).split('\n');
    for (const QByteArray& line : lines)
        QCOMPARE(line, QByteArray("No Connection"));
    // Six from the set-up, then two from every tick to the last.
    QVERIFY2(lines.size() >= 6 + 2 * 10 && lines.size() % 2 == 0, QByteArray::number(lines.size()));
}

void TestEndToEnd::keyboardFliesWithoutTracker() {
    Program program;
    QVERIFY(program.startAlone());
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);

    // G stops the automatic turn, so that every frame is the same until a key moves something.
    QVERIFY(program.click(kFloorPoint));
    QVERIFY(xdotool({"key", "g"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.still(),
                              "G did not stop the turning: keys do not reach the view", kTimeoutMs);
    const QImage start = program.grab();
    const Sphere home = findSphere(start, kViewArea);

    // Ten steps of +0.5 in x: to the right on the screen.
    QVERIFY(xdotool({"key", "j", "j", "j", "j", "j", "j", "j", "j", "j", "j"}));
    Sphere right;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (right = findSphere(program.grab(), kViewArea)).centre.x() - home.centre.x() > 20 &&
            program.still(),
        describe(home) + " at the start, " + describe(right) + " after J", kTimeoutMs);
    QVERIFY2(qAbs(right.centre.y() - home.centre.y()) < 4, describe(home) + ", " + describe(right));

    // Four steps of +0.5 in y: up.
    QVERIFY(xdotool({"key", "i", "i", "i", "i"}));
    Sphere up;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (up = findSphere(program.grab(), kViewArea)).centre.y() - right.centre.y() < -8 &&
            program.still(),
        describe(right) + " before, " + describe(up) + " after I", kTimeoutMs);

    // P puts it back where it started, to the pixel.
    QVERIFY(xdotool({"key", "p"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.grab() == start, "P did not bring the quadcopter back",
                              kTimeoutMs);

    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
}

void TestEndToEnd::unplugDuringCarryThenPlugBack() {
    // Request numbers in data/replug-carry.txt.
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
    QCOMPARE(log.left(setUp.size()), setUp);
    QCOMPARE(log.mid(setUp.size()), QByteArray(log.size() - setUp.size(), 'p'));

    // One line for the loss, then two reports a tick until it was back.
    const QList<QByteArray> lines = programLines(program.err());
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), kLost);
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines[i], QByteArray("No Connection"));
    QVERIFY2(lines.size() % 2 == 1 && lines.size() > 2 * 20, QByteArray::number(lines.size()));
    // A tick that waited for a 50 ms time-out could not come more than 20 times a second;
    // tst_tracking times the ticks themselves, which a loaded machine does not blur.
    QVERIFY2(goneRate > kMinTicksPerSecond && goneRate <= kMaxTicksPerSecond,
             QByteArray::number(goneRate));
}

void TestEndToEnd::startWithoutTrackerThenPlugIn() {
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

void TestEndToEnd::stylusByHandAimsGrabsAndCarries() {
    Program program;
    QVERIFY(program.startByHand());
    QRect hand;
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown() && !(hand = topLevelGeometry("trackeremu")).isEmpty(),
                              "the two windows did not come up", kTimeoutMs);
    QVERIFY2(!hand.intersects(topLevelGeometry(kWindowClass)), "the hand window hides the scene");
    // The stylus starts with the ray where the scene's starts: beside the quadcopter.
    const Sphere start = findSphere(program.grab(), kViewArea);
    QVERIFY2(start.blue > 300 && start.red < 20, describe(start));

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
        return xdotool(args);
    };

    // A right drag, up and to the right, turns the ray onto the quadcopter: its sphere goes red.
    QVERIFY(drag("3", QPoint(50, -70)));
    Sphere aimed;
    QTRY_VERIFY2_WITH_TIMEOUT((aimed = findSphere(program.grab(), kViewArea)).red > 300,
                              describe(aimed), kTimeoutMs);
    QCOMPARE(program.out(), QByteArray("Conectado"));

    // Space holds the button while the ray is on it: grabbed at the start position.
    QVERIFY(
        xdotool({"mousemove", QString::number(pad.x()), QString::number(pad.y()), "key", "space"}));
    const QByteArray grabbed = "Conectado" + carryLine(0, 10, 0).toLatin1() + "\n\n";
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().startsWith(grabbed), program.out(), kTimeoutMs);

    // A left drag of 40 pixels to the right carries it 40 * 0.25 / 5 = 2 to the right.
    QVERIFY(drag("1", QPoint(40, 0)));
    const QByteArray carried = carryLine(2, 10, 0).toLatin1() + "\n\n";
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().endsWith(carried), program.out(), kTimeoutMs);

    // Space again lets go: nothing more is printed, and the quadcopter stays where it was left.
    QVERIFY(xdotool({"key", "space"}));
    QTest::qWait(300);
    const QByteArray released = program.out();
    const int before = program.polls();
    QTRY_VERIFY_WITH_TIMEOUT(program.polls() > before + 10, kTimeoutMs);
    QCOMPARE(program.out(), released);
    QVERIFY(released.endsWith(carried));
    const Sphere left = findSphere(program.grab(), kViewArea);
    QVERIFY2(left.centre.x() - start.centre.x() > 8, describe(start) + ", then " + describe(left));

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());
}

void TestEndToEnd::closingEitherWindowEndsBoth_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("the program's") << QString(kWindowClass);
    QTest::newRow("the stylus's") << QString("trackeremu");
}

void TestEndToEnd::closingEitherWindowEndsBoth() {
    QFETCH(QString, window);
    Program program;
    QVERIFY(program.startByHand());
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown() && !topLevelGeometry("trackeremu").isEmpty(),
                              "the two windows did not come up", kTimeoutMs);
    QVERIFY(program.close(window.toLatin1().constData()));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());
    QVERIFY(topLevelGeometry("trackeremu").isEmpty());
    QVERIFY(topLevelGeometry(kWindowClass).isEmpty());
}

void TestEndToEnd::recordedSessionReplaysTickForTick() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.txt"), second = dir.filePath("second.txt");
    const Finished recorded = recordSession(TEST_DATA "/session.txt", first);
    QCOMPARE(recorded.err, QByteArray());
    QCOMPARE(recorded.status, 0);

    // One step a tick, each what that tick's read delivered (record numbers in data/session.txt).
    const QList<QByteArray> steps = recordedSteps(readAll(first));
    QCOMPARE(steps.size(), 48);
    const struct {
        int record;
        const char* step;
    } expected[] = {{1, "5 3 -2  0.1 0.2 0.3  -0.33333 -0.33333 0.33333  0"},
                    {27, "noreply"},
                    {28, "noreply"},
                    {29, "short 40"},
                    {30, "5 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1"},
                    {31, "5.4333334 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1"},
                    {34, "noreply"},
                    {35, "short 71"},
                    {48, "15 8 3  0.1 0.2 0.3  -0.928 0 0.371  0"}};
    for (const auto& e : expected)
        QCOMPARE(steps[e.record - 1], QByteArray(e.step));
    QStringList carried;
    const double centres[][3] = {{0, 10, 0},  {0.086667, 10, 0}, {0.173333, 10, 0}, {0.26, 10, 0},
                                 {14, 10, 0}, {2, 10, 0},        {2, 10, 0},        {0, 10, 0},
                                 {0, 10, 1},  {0, 9, 1},         {0, 9, 1}};
    for (const auto& c : centres)
        carried << carryLine(c[0], c[1], c[2]) << QString();
    carried.first().prepend("Conectado");
    carried << QString();
    QCOMPARE(QString::fromLatin1(recorded.out).split('\n'), carried);

    // The replay, recorded in turn, is the same session to the byte.
    const Finished replayed = recordSession(first, second);
    QCOMPARE(replayed.err, QByteArray());
    QCOMPARE(replayed.status, 0);
    QCOMPARE(readAll(second), readAll(first));
    QCOMPARE(replayed.out, recorded.out);

    // A recording cut in the middle of a line is refused, naming the line.
    const QByteArray whole = readAll(first);
    const QByteArray wall = "75 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1\n";
    QVERIFY(whole.contains(wall));
    const int lineNo = whole.left(whole.indexOf(wall)).count('\n') + 1;
    QFile cut(dir.filePath("cut.txt"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.left(whole.indexOf(wall) + wall.size() - 2)); // "... 0.371 ", button lost
    cut.close();
    const Finished refused = runToTheEnd(TRACKEREMU, {"--script", cut.fileName(), "--", QUADSCENE});
    QCOMPARE(refused.status, 2);
    QCOMPARE(refused.out, QByteArray());
    const QByteArray where = cut.fileName().toLocal8Bit() + ":" + QByteArray::number(lineNo) + ": ";
    QVERIFY2(refused.err.startsWith("trackeremu: " + where + "the line has no end"), refused.err);
}

void TestEndToEnd::recordingIsWholeHoweverTheProgramEnds_data() {
    QTest::addColumn<int>("signal"); // 0: the window is closed
    QTest::addColumn<int>("status");
    QTest::newRow("window closed") << 0 << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << 128 + SIGINT;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 128 + SIGTERM;
}

void TestEndToEnd::recordingIsWholeHoweverTheProgramEnds() {
    QFETCH(int, signal);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString recording = dir.filePath("rec.txt");
    Program program;
    QVERIFY(program.startWithTracker(TEST_DATA "/grab.txt", {"--record-stylus", recording}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown() && program.polls() >= 100, "no scene on the screen",
                              kTimeoutMs);
    // Beyond what a timed write would have caught: the last writes come at the end.
    const int before = program.polls();
    QVERIFY(signal ? program.signal(signal) : program.close());
    QCOMPARE(program.exitCode(), status);
    QCOMPARE(program.err(), QByteArray());
    const int steps = recordedSteps(readAll(recording)).size();
    const int polls = program.polls();
    // Closing the window ends the ticks; a signal ends the recording at once, the ticks soon.
    // A poll counts from its request, so the one in flight at the signal may be missing.
    if (signal)
        QVERIFY2(steps >= before - 1 && steps <= polls,
                 qPrintable(QString("%1 steps, %2 polls before, %3 at the end")
                                .arg(steps)
                                .arg(before)
                                .arg(polls)));
    else
        QCOMPARE(steps, polls);
    // The carry lines printed before the signal are not lost either.
    QVERIFY2(program.out().startsWith("Conectado0.000000   10.000000   0.000000   \n\n"),
             program.out());
}

void TestEndToEnd::recordingThatCannotBeWritten_data() {
    QTest::addColumn<QString>("path"); // under the test's folder
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("in a folder that does not exist")
        << "missing/rec.txt" << QByteArray("No such file or directory");
    QTest::newRow("under a regular file") << "file/rec.txt" << QByteArray("Not a directory");
    QTest::newRow("a folder") << "ro" << QByteArray("Is a directory");
    QTest::newRow("in a folder without write permission")
        << "ro/rec.txt" << QByteArray("Permission denied");
}

void TestEndToEnd::recordingThatCannotBeWritten() {
    QFETCH(QString, path);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                                  QFile::ExeOther));
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    QVERIFY(QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));

    // Root may write anywhere; the folder's permissions bite for another user.
    const QString full = dir.filePath(path);
    QStringList command{QUADSCENE, "--record-stylus", full};
    if (geteuid() == 0)
        command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
    const Finished run = runToTheEnd(geteuid() == 0 ? "setpriv" : command.takeFirst(), command);
    QCOMPARE(run.err, "quadscene: cannot write the stylus recording " + full.toLocal8Bit() + ": " +
                          reason + "\n");
    QCOMPARE(run.status, 1);
    // Nothing began: no tracker set-up, no window.
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!QFile::exists(dir.filePath("ro/rec.txt")));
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

void TestEndToEnd::stereoSwitchInEachMode_data() {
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

void TestEndToEnd::stereoSwitchInEachMode() {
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

void TestEndToEnd::desktopActionsStartEveryMode() {
    const auto actions = desktopActions();
    QStringList names;
    for (const auto& action : actions) {
        // The action's name is the mode it starts; nothing else is passed.
        QCOMPARE(action.second, (QStringList{"quadscene", "--stereo-mode", action.first}));
        names << action.first;
    }
    QCOMPARE(names, (QStringList{"quad-buffer", "anaglyph", "side-by-side", "row-interleaved",
                                 "column-interleaved", "checkerboard", "over-under",
                                 "side-by-side-full"}));
}

void TestEndToEnd::onlyQuadBufferAsksForAStereoVisual_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asks");
    QTest::newRow("default") << QStringList() << true;
    QTest::newRow("anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << false;
    QTest::newRow("side-by-side") << QStringList{"--stereo-mode", "side-by-side"} << false;
}

void TestEndToEnd::onlyQuadBufferAsksForAStereoVisual() {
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

void TestEndToEnd::unplugDownToZeroReplaysToTheEnd_data() {
    QTest::addColumn<QByteArray>("unplug");
    QTest::addColumn<bool>("last");
    QTest::addColumn<int>("connections");
    QTest::newRow("unplug 0") << QByteArray("unplug 0") << false << 2;
    QTest::newRow("unplug -0") << QByteArray("unplug -0") << false << 2;
    QTest::newRow("unplug 0.0004") << QByteArray("unplug 0.0004") << false << 2;
    QTest::newRow("unplug 0, last") << QByteArray("unplug 0") << true << 2;
    QTest::newRow("a bare unplug, last") << QByteArray("unplug") << true << 1;
}

void TestEndToEnd::unplugDownToZeroReplaysToTheEnd() {
    QFETCH(QByteArray, unplug);
    QFETCH(bool, last);
    QFETCH(int, connections);
    QTemporaryDir dir;
    const QString script = dir.filePath("script.txt"), recording = dir.filePath("rec.txt");
    const QByteArray hold = "hold 5  0 0 0  0 0 0  -0.33333 -0.33333 0.33333  0\n";
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(hold + unplug + "\n" + (last ? QByteArray() : hold));
    f.close();
    // The program's poll must never be left waiting on a transfer, and the end must come.
    const Finished run = recordSession(script, recording);
    QCOMPARE(run.status, 0);
    QCOMPARE(int(run.out.count("Conectado")), connections);
    QVERIFY2(run.err.contains("] tracker off the bus\n"), run.err);
    QVERIFY2(run.err.contains(kLost), run.err);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
