// tst_endtoend - the real quadscene program on an X server. Against the emulated tracker: the
// commands it sends, the lines it prints while the stylus grabs, carries and lets go, and the
// sphere's colour while the ray points. Without a tracker: what it reports, that the keyboard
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
#include <cstdlib>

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
    bool startWithTracker(const QString& script) {
        m_log = m_dir.filePath("commands.bin");
        QStringList args{"--log", m_log};
        if (!script.isEmpty())
            args << "--script" << script;
        args << "--" << QUADSCENE;
        return start(TRACKEREMU, args);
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

    // Closes the window as a window manager would and waits for the program to end.
    bool close() {
        if (!closeTopLevel(kWindowClass) || !m_process.waitForFinished(kTimeoutMs))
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
    void stereoSwitchInEachMode_data();
    void stereoSwitchInEachMode();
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

void TestEndToEnd::stereoSwitchInEachMode_data() {
    QTest::addColumn<QStringList>("arguments");
    // Xvfb has no stereo visual: quad-buffer mode says so, once, however often stereo goes on.
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("halves"); // stereo shows the quadcopter in both halves of the view
    QTest::newRow("default") << QStringList() << true << false;
    QTest::newRow("quad-buffer") << QStringList{"--stereo-mode", "quad-buffer"} << true << false;
    QTest::newRow("anaglyph") << QStringList{"--stereo-mode", "anaglyph"} << false << false;
    QTest::newRow("side-by-side") << QStringList{"--stereo-mode", "side-by-side"} << false << true;
}

void TestEndToEnd::stereoSwitchInEachMode() {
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

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
