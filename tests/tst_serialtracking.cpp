// tst_serialtracking - the scene view with its tracker on a serial line: the set-up and the poll
// over the emulated line, a tick that allocates nothing, the line hung up mid-carry and back, and
// the ports it cannot use.
//
// Each function runs in a process of its own (see tests/CMakeLists.txt), most under
// `trackeremu --serial LINK`, with TRACKER_LINK naming LINK and TRACKER_LOG the command log.
#include "countingnew.h"
#include "sceneprobe.h"
#include "stdcapture.h"
#include "tracker/trackerlink.h"
#include "trackersetup.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

const QByteArray kNoConnection = "No Connection\n";
const QByteArray kLost = "quadscene: tracker lost; waiting for it to come back\n";

TrackerSeat seatAt(const QByteArray& path, int baud = 115200) {
    TrackerSeat seat;
    seat.serialPath = path.toStdString();
    seat.baud = baud;
    return seat;
}

QByteArray emulatedLink() {
    return qgetenv("TRACKER_LINK");
}

// A scene view on the emulated line whose timer is stopped at once: only the test's ticks poll.
struct Scene {
    SceneProbe view;
    explicit Scene(const TrackerSeat& seat)
        : view(nullptr, QGLFormat(), StereoMode::QuadBuffer, seat) {
        view.stop();
    }
};

QByteArray commands() {
    QFile log(qEnvironmentVariable("TRACKER_LOG"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

class TestSerialTracking : public QObject {
    Q_OBJECT

private slots:
    void setUpThenPolls();
    void ticksAllocateNothing();
    void hangUpEndsTheCarryAndReturnSetsUp();
    void portWithoutPermission();
    void portThatIsNotATerminal();
};

void TestSerialTracking::setUpThenPolls() {
    QVERIFY2(!emulatedLink().isEmpty(), "run this under trackeremu --serial with TRACKER_LINK");
    StdCapture capture;
    Scene s(seatAt(emulatedLink()));
    QCOMPARE(capture.out(), QByteArray("Conectado"));
    QCOMPARE(capture.err(), QByteArray());
    QCOMPARE(s.view.ptracker->GetCnxType(), 1);
    // The emulator reads the line in its own time.
    QTRY_COMPARE(commands(), trackerSetUpBytes());

    // data/tracking/axis.txt: each triple (a, b, c) lands as (a, -c, b).
    s.view.sondeaTracker();
    QCOMPARE(s.view.angsEuler[0], 4.0f);
    QCOMPARE(s.view.angsEuler[1], -6.0f);
    QCOMPARE(s.view.angsEuler[2], 5.0f);
    QCOMPARE(s.view.angsTrk[0], 7.0f);
    s.view.sondeaTracker();
    QCOMPARE(s.view.angsEuler[0], 0.5f);
    QCOMPARE(s.view.angsTrk[2], 0.2f);
    QCOMPARE(commands(), trackerSetUpBytes() + "pp");
}

void TestSerialTracking::ticksAllocateNothing() {
    Scene s(seatAt(emulatedLink()));
    s.view.g_aspas = true;
    s.view.timerDone(); // first use of the streams may set up their buffers
    StdCapture capture;
    QCOMPARE(allocationsOfTicks(s.view, 100), 0L);
    QCOMPARE(s.view.ptracker->GetCnxType(), 1);
    QCOMPARE(commands(), trackerSetUpBytes() + QByteArray(101, 'p'));
    QCOMPARE(capture.err(), QByteArray());
}

void TestSerialTracking::hangUpEndsTheCarryAndReturnSetsUp() {
    // data/tracking/replug.txt: aim, press, carry, then the fourth request pulls the cable for
    // 1.5 s.
    StdCapture capture;
    ShowOutOnFailure show{capture};
    Scene s(seatAt(emulatedLink()));
    s.view.timerDone();
    s.view.timerDone();
    s.view.timerDone();
    QVERIFY(s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    s.view.timerDone(); // its request hangs the line up
    for (int i = 0; i < 100 && !capture.errSoFar().startsWith(kLost); ++i) {
        QTest::qWait(15);
        s.view.timerDone();
    }
    // Once; as over USB, the tick whose read found it gone polls no more.
    QCOMPARE(capture.errSoFar(), kLost);
    QVERIFY(!s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    QCOMPARE(s.view.ptracker->GetCnxType(), -1);

    // Away, ticks do not wait on the line; back, one tick opens it and sets it up again.
    QElapsedTimer clock;
    clock.start();
    int goneTicks = 0;
    while (capture.outSoFar().count("Conectado") < 2 && clock.elapsed() < 10000) {
        QTest::qWait(15);
        s.view.timerDone();
        ++goneTicks;
    }
    QCOMPARE(capture.outSoFar(), QByteArray("Conectado0.000000   10.000000   0.000000   \n\n"
                                            "1.000000   10.000000   0.000000   \n\nConectado"));
    QCOMPARE(s.view.ptracker->GetCnxType(), 1);
    QTRY_COMPARE(commands(), trackerSetUpBytes() + "pppp" + trackerSetUpBytes());
    QCOMPARE(capture.errSoFar().count(kLost), 1);
    // Two a tick from the one after the loss to the one before it came back.
    QCOMPARE(capture.errSoFar().count(kNoConnection), 2 * (goneTicks - 1));

    // Polled again: aimed, then a fresh press grabs where the quadcopter was left.
    s.view.timerDone();
    QVERIFY(!s.view.control);
    s.view.timerDone();
    QVERIFY(s.view.control);
    QCOMPARE(commands(), trackerSetUpBytes() + "pppp" + trackerSetUpBytes() + "pp");
}

void TestSerialTracking::portWithoutPermission() {
    QVERIFY2(geteuid() != 0, "run this as an ordinary user: root opens any terminal");
    const QByteArray link = emulatedLink();
    StdCapture capture;
    Scene s(seatAt(link));
    s.view.timerDone();
    QCOMPARE(capture.out(), QByteArray("Conectado"));
    QByteArray expected = "Error connecting to tracker.\nDo you have necessary permissions to "
                          "access " +
                          link + "?\n";
    expected += "quadscene: no permission to open " + link +
                "; serial devices belong to the dialout group: run 'sudo adduser $USER dialout' "
                "and log in again (see quadscene(1))\n";
    for (int i = 0; i < 6 + 2; ++i)
        expected += kNoConnection;
    QCOMPARE(capture.err(), expected);
    QCOMPARE(s.view.ptracker->GetCnxType(), -1);
}

void TestSerialTracking::portThatIsNotATerminal() {
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray path = file.fileName().toLocal8Bit();
    StdCapture capture;
    Scene s(seatAt(path, 57600));
    // Not a terminal now, not one later: nothing tries it again.
    QTest::qWait(1100);
    s.view.timerDone();
    QCOMPARE(capture.out(), QByteArray("Error setting terminal attributes\nConectado"));
    QCOMPARE(capture.err(), kNoConnection.repeated(6 + 2));
    QCOMPARE(s.view.ptracker->GetCnxType(), -1);
    QCOMPARE(file.readAll(), QByteArray());
}

QTEST_MAIN(TestSerialTracking)
#include "tst_serialtracking.moc"
