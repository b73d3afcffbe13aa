// tst_endtoend_stylus - the real quadscene program against the emulated tracker: the commands it
// sends, the lines it prints while the stylus grabs, carries and lets go, the sphere's colour
// while the ray points, and the stylus steered by hand in the emulator's own window.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_stylus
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

class TestEndToEndStylus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void setUpThenOnePollPerTick();
    void sphereColourFollowsTheRay_data();
    void sphereColourFollowsTheRay();
    void grabCarryAndRelease_data();
    void grabCarryAndRelease();
    void stylusByHandAimsGrabsAndCarries();
    void closingEitherWindowEndsBoth_data();
    void closingEitherWindowEndsBoth();
};

void TestEndToEndStylus::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndStylus::setUpThenOnePollPerTick() {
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

void TestEndToEndStylus::sphereColourFollowsTheRay_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("red");
    QTest::newRow("ray through the quadcopter") << "aim-at-quadcopter.txt" << true;
    QTest::newRow("ray pointing away, its line through it") << "aim-behind-quadcopter.txt" << true;
    QTest::newRow("ray past the quadcopter") << "aim-past-quadcopter.txt" << false;
    QTest::newRow("ray where it starts") << QString() << false;
}

void TestEndToEndStylus::sphereColourFollowsTheRay() {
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

void TestEndToEndStylus::grabCarryAndRelease_data() {
    QTest::addColumn<bool>("tickTimes");
    QTest::newRow("plain") << false;
    // Measuring where a tick's time goes changes nothing the program prints.
    QTest::newRow("with tick times") << true;
}

void TestEndToEndStylus::grabCarryAndRelease() {
    QFETCH(bool, tickTimes);
    // Record numbers in data/endtoend/grab.txt.
    const int kFirstMove = 82, kRecords = 139;

    QTemporaryDir dir;
    const QString timesPath = dir.filePath("ticks.txt");
    if (tickTimes)
        qputenv("QUADSCENE_TICK_TIMES", QFile::encodeName(timesPath));
    Program program;
    const bool started = program.startWithTracker(TEST_DATA "/grab.txt");
    qunsetenv("QUADSCENE_TICK_TIMES");
    QVERIFY(started);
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

    QFile times(timesPath);
    QCOMPARE(times.exists(), tickTimes);
    if (!tickTimes)
        return;
    // A line a drawn tick, its four moments in order; only ticks drawn before the window
    // showed may be missing.
    QVERIFY(times.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = times.readAll().split('\n');
    QCOMPARE(lines.last(), QByteArray());
    const int polls = program.polls();
    QVERIFY2(lines.size() - 1 <= polls && lines.size() - 1 >= polls - kFirstMove,
             qPrintable(QString("%1 lines for %2 polls").arg(lines.size() - 1).arg(polls)));
    double last = 0;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        QVERIFY2(f.size() == 4, lines[i].constData());
        for (const QByteArray& field : f) {
            bool ok = false;
            const double t = field.toDouble(&ok);
            QVERIFY2(ok && t >= last, lines[i].constData());
            last = t;
        }
    }
}

void TestEndToEndStylus::stylusByHandAimsGrabsAndCarries() {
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

    // A right drag, up and to the right, turns the ray onto the quadcopter: its sphere goes
    // red.
    QVERIFY(dragOnPad(pad, "3", QPoint(50, -70)));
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
    QVERIFY(dragOnPad(pad, "1", QPoint(40, 0)));
    const QByteArray carried = carryLine(2, 10, 0).toLatin1() + "\n\n";
    QTRY_VERIFY2_WITH_TIMEOUT(program.out().endsWith(carried), program.out(), kTimeoutMs);

    // Space again lets go: the lines stop, and the quadcopter stays where it was left. Held, it
    // is printed every tick; the hand window may take the key in late on a loaded machine.
    QVERIFY(xdotool({"key", "space"}));
    QByteArray released;
    const auto restsOverTenPolls = [&] {
        released = program.out();
        const int before = program.polls();
        return QTest::qWaitFor([&] { return program.polls() > before + 10; }, kTimeoutMs) &&
               program.out() == released;
    };
    QVERIFY2(QTest::qWaitFor(restsOverTenPolls, kTimeoutMs), "the carry lines went on");
    QVERIFY(released.endsWith(carried));
    const Sphere left = findSphere(program.grab(), kViewArea);
    QVERIFY2(left.centre.x() - start.centre.x() > 8, describe(start) + ", then " + describe(left));

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.err(), QByteArray());
}

void TestEndToEndStylus::closingEitherWindowEndsBoth_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("the program's") << QString(kWindowClass);
    QTest::newRow("the stylus's") << QString("trackeremu");
}

void TestEndToEndStylus::closingEitherWindowEndsBoth() {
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

QTEST_MAIN(TestEndToEndStylus)
#include "tst_endtoend_stylus.moc"
