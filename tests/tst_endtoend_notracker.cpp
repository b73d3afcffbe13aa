// tst_endtoend_notracker - the real quadscene program without a tracker: what it reports on every
// tick, and that the keyboard still flies the quadcopter; with --tracker none, nothing at all.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_notracker
// FUNCTION.
#include "endtoend.h"
#include "quadsceneprogram.h"
#include "xtoplevel.h"

#include <QDir>
#include <QFile>
#include <QLineF>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestEndToEndNoTracker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutTrackerEveryTickReports();
    void keyboardFliesWithoutTracker();
    void trackerNoneSaysNothing();
    void keyboardFliesWithTrackerNone();
};

void TestEndToEndNoTracker::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndNoTracker::withoutTrackerEveryTickReports() {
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

void TestEndToEndNoTracker::keyboardFliesWithoutTracker() {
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

void TestEndToEndNoTracker::trackerNoneSaysNothing() {
    Program program;
    QVERIFY(program.startAlone({"--tracker", "none"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen; " + program.err().left(500),
                              kTimeoutMs);
    QVERIFY2(program.changes(20), "the scene did not turn: no ticks");
    QCOMPARE(program.out(), QByteArray());
    QCOMPARE(program.err(), QByteArray());

    // The panel works, and the one line that matters is the only one.
    QVERIFY(program.click(kStereoButton));
    QTRY_COMPARE_WITH_TIMEOUT(program.err(), kNoStereoVisual + "\n", kTimeoutMs);
    QVERIFY2(program.changes(20), "the scene stopped turning in stereo");

    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), QByteArray());
    QCOMPARE(program.err(), kNoStereoVisual + "\n");
}

void TestEndToEndNoTracker::keyboardFliesWithTrackerNone() {
    Program program;
    QVERIFY(program.startAlone({"--tracker", "none"}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no scene on the screen", kTimeoutMs);
    // G stops the automatic turn, which moves the sphere's pixels by a few.
    QVERIFY(program.click(kFloorPoint));
    QVERIFY(xdotool({"key", "g"}));
    QVERIFY2(program.settles(), "G did not stop the turning: keys do not reach the view");
    const Sphere home = findSphere(program.grab(), kViewArea);

    // Ten steps of +0.5 in x: to the right on the screen.
    QVERIFY(xdotool({"key", "j", "j", "j", "j", "j", "j", "j", "j", "j", "j"}));
    Sphere right;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (right = findSphere(program.grab(), kViewArea)).centre.x() - home.centre.x() > 20,
        describe(home) + " at the start, " + describe(right) + " after J", kTimeoutMs);

    // Four steps of +0.5 in y: up.
    QVERIFY(xdotool({"key", "i", "i", "i", "i"}));
    Sphere up;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (up = findSphere(program.grab(), kViewArea)).centre.y() - right.centre.y() < -8,
        describe(right) + " before, " + describe(up) + " after I", kTimeoutMs);

    // P puts it back where it started (a tick or two of turning before G counts for little).
    QVERIFY(xdotool({"key", "p"}));
    Sphere back;
    QTRY_VERIFY2_WITH_TIMEOUT(
        QLineF((back = findSphere(program.grab(), kViewArea)).centre, home.centre).length() < 1,
        describe(home) + " at the start, " + describe(back) + " after P", kTimeoutMs);

    QVERIFY(program.close());
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), QByteArray());
    QCOMPARE(program.err(), QByteArray());
}

QTEST_MAIN(TestEndToEndNoTracker)
#include "tst_endtoend_notracker.moc"
