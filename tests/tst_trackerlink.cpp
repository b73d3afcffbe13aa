// tst_trackerlink - the tracker link without a device and over a serial line (a pseudo-terminal).
#include "ptypair.h"
#include "stdcapture.h"
#include "tracker/trackerlink.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Counts the descriptors this process holds by listing /proc/self/fd, skipping the entries that
// start with a dot. Tests take the count before and after using a link, so a descriptor left open
// shows as a difference of one.
int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int n = 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n - 1; // the directory's own descriptor
}

// Compares field by field instead of the whole struct, so padding bytes cannot make equal settings
// look different. Both speeds are read through their accessors.
bool sameAttributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The link opens the slave by its path; the test plays the tracker on the master.
struct Pty : PtyPair {
    // Asks through the test's own slave descriptor. The settings belong to the terminal and not to
    // one descriptor, so this shows what the link did even after the link has closed its own. If
    // the query fails, the result is all zeros.
    termios attributes() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Every test builds its own link, so no connection carries over from one to
// the next.
class TestTrackerLink : public QObject {
    Q_OBJECT

private slots:
    void withoutConnection();
    void closeWithoutConnection();
    void destroyingUnconnectedPrintsNothing();
    void baudTable_data();
    void baudTable();
    void rawLineCarriesEveryByteBothWays();
    void readWithNothingWaitingDoesNotBlock();
    void missingPort_data();
    void missingPort();
    void notATerminal_data();
    void notATerminal();
    void closeRestoresAttributes();
    void destroyingConnectedLinkClosesIt();
    void secondConnectReplacesTheFirst();
    void negativeLengthsMoveNothing();
};

void TestTrackerLink::withoutConnection() {
    TrackerLink link;
    QCOMPARE(link.GetCnxType(), -1);
    char buf[100] = {};
    StdCapture cap;
    // Without a connection both transfers return 0, not -1, and each prints one line to standard
    // error.
    QCOMPARE(link.WriteTrkData("p", 1), 0);
    QCOMPARE(link.ReadTrkData(buf, 100), 0);
    QCOMPARE(cap.err(), QByteArray("No Connection\nNo Connection\n"));
    QCOMPARE(cap.out(), QByteArray());
}

void TestTrackerLink::closeWithoutConnection() {
    TrackerLink link;
    StdCapture cap;
    link.CloseTrk();
    QCOMPARE(cap.err(), QByteArray("No connection to close\n"));
    QCOMPARE(cap.out(), QByteArray());
    QCOMPARE(link.GetCnxType(), -1);
}

void TestTrackerLink::destroyingUnconnectedPrintsNothing() {
    // The capture starts before the link exists and outlives it, so anything the destructor
    // printed would be caught. An explicit CloseTrk on an unconnected link does print a message.
    StdCapture cap;
    { TrackerLink link; }
    QCOMPARE(cap.err(), QByteArray());
    QCOMPARE(cap.out(), QByteArray());
}

// The speed column holds the termios constant, not the number of bauds. An unlisted rate still
// connects: 4800 gives B115200 plus a complaint, although termios has a constant for 4800.
void TestTrackerLink::baudTable_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("complains");
    QTest::newRow("9600") << 9600 << int(B9600) << false;
    QTest::newRow("19200") << 19200 << int(B19200) << false;
    QTest::newRow("38400") << 38400 << int(B38400) << false;
    QTest::newRow("57600") << 57600 << int(B57600) << false;
    QTest::newRow("115200") << 115200 << int(B115200) << false;
    QTest::newRow("4800 is not offered") << 4800 << int(B115200) << true;
    QTest::newRow("230400 is not offered") << 230400 << int(B115200) << true;
    QTest::newRow("zero") << 0 << int(B115200) << true;
    QTest::newRow("negative") << -9600 << int(B115200) << true;
}

void TestTrackerLink::baudTable() {
    QFETCH(int, baud);
    QFETCH(int, speed);
    QFETCH(bool, complains);
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    // Start from a line that is neither raw nor at the expected speed.
    termios cooked = pty.attributes();
    // These flags are ones that raw mode clears, so a link that left the line as it found it would
    // fail the comparison below.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST;
    // B2400 is the expected speed of no row, so a speed that was never set is noticed.
    cfsetspeed(&cooked, B2400);
    QCOMPARE(tcsetattr(pty.slave, TCSANOW, &cooked), 0);

    TrackerLink link;
    StdCapture cap;
    QCOMPARE(link.Rs232Connect(pty.path.constData(), baud), 0);
    QCOMPARE(cap.err(), complains ? QByteArray("Baud value not available in this application, "
                                               "defaulting to 115200\n")
                                  : QByteArray());
    QCOMPARE(cap.out(), QByteArray());
    QCOMPARE(link.GetCnxType(), 1);

    // The expectation starts from the cooked settings, so whatever cfmakeraw and the speed do not
    // touch must come through the connect unchanged.
    termios expected = cooked;
    cfmakeraw(&expected);
    cfsetspeed(&expected, speed_t(speed));
    const termios now = pty.attributes();
    QCOMPARE(int(cfgetospeed(&now)), speed);
    QCOMPARE(int(cfgetispeed(&now)), speed);
    QVERIFY2(sameAttributes(now, expected), "the line is not in raw mode");
}

void TestTrackerLink::rawLineCarriesEveryByteBothWays() {
    Pty pty;
    TrackerLink link;
    QCOMPARE(link.Rs232Connect(pty.path.constData(), 115200), 0);

    // Carriage return, interrupt, reprint, erase and line feed: a cooked line would act on them.
    const QByteArray command("o1,2\r\x03\x12\x7f\n", 10);
    // The length of 10 takes in the literal's terminating zero after its nine characters, so a
    // zero byte has to pass as well.
    QCOMPARE(link.WriteTrkData(command.constData(), command.size()), command.size());
    QCOMPARE(pty.drain(), command);

    // The multiplier 37 is odd, so the 72 generated values all differ modulo 256 and a lost or
    // swapped byte shows. For example, index 0 gives 13 and index 7 gives 272, stored as 16.
    QByteArray reply(72, '\0');
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char(i * 37 + 13);
    // Puts in two bytes that a cooked line could translate or take as an interrupt.
    reply[5] = '\r';
    reply[6] = '\x03';
    QCOMPARE(write(pty.master, reply.constData(), size_t(reply.size())), ssize_t(reply.size()));
    QByteArray got(100, '\0');
    QElapsedTimer clock;
    clock.start();
    int total = 0;
    // The read does not wait, so the reply may arrive in pieces or not yet be there. The
    // two-second limit turns a lost byte into a failed comparison instead of an endless loop.
    while (total < reply.size() && clock.elapsed() < 2000) {
        const int n = link.ReadTrkData(got.data() + total, got.size() - total);
        // Only positive counts are added, since a -1 for "nothing yet" would move the write
        // position back.
        if (n > 0)
            total += n;
    }
    QCOMPARE(got.left(total), reply);
}

void TestTrackerLink::readWithNothingWaitingDoesNotBlock() {
    Pty pty;
    TrackerLink link;
    QCOMPARE(link.Rs232Connect(pty.path.constData(), 9600), 0);
    char buf[100];
    QElapsedTimer clock;
    clock.start();
    // Cleared first, so that the EAGAIN checked below cannot be left over from an earlier call.
    errno = 0;
    QCOMPARE(link.ReadTrkData(buf, 100), -1);
    QCOMPARE(errno, EAGAIN);
    QVERIFY(clock.elapsed() < 100);
}

void TestTrackerLink::missingPort_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray open("Error connecting to tracker.\nDo you have necessary permissions to "
                          "access /nonexistent/ttyTRK0?\n");
    QTest::newRow("supported speed") << 115200 << open;
    QTest::newRow("speed message comes first")
        << 4800
        << QByteArray("Baud value not available in this application, defaulting to "
                      "115200\n") +
               open;
}

void TestTrackerLink::missingPort() {
    QFETCH(int, baud);
    QFETCH(QByteArray, expected);
    TrackerLink link;
    const int before = openDescriptors();
    StdCapture cap;
    // A port that cannot be opened gives -1, while one that opens but is no terminal gives -2 in
    // notATerminal.
    QCOMPARE(link.Rs232Connect("/nonexistent/ttyTRK0", baud), -1);
    QCOMPARE(cap.err(), expected);
    QCOMPARE(cap.out(), QByteArray());
    QCOMPARE(link.GetCnxType(), -1);
    QCOMPARE(openDescriptors(), before);
}

void TestTrackerLink::notATerminal_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("/dev/null") << QString("/dev/null");
    QTest::newRow("regular file") << QString(); // made by the test
}

void TestTrackerLink::notATerminal() {
    QFETCH(QString, path);
    QTemporaryFile file;
    if (path.isEmpty()) {
        QVERIFY(file.open());
        path = file.fileName();
    }
    TrackerLink link;
    // Counted after the temporary file is opened, so that file's descriptor is in both counts.
    const int before = openDescriptors();
    StdCapture cap;
    QCOMPARE(link.Rs232Connect(path.toLocal8Bit().constData(), 57600), -2);
    // This message goes to standard output, unlike the link's other messages tested here, which go
    // to standard error.
    QCOMPARE(cap.out(), QByteArray("Error setting terminal attributes\n"));
    QCOMPARE(cap.err(), QByteArray());
    QCOMPARE(link.GetCnxType(), -1);
    QCOMPARE(openDescriptors(), before);

    // Nothing is left open or connected: the link still reports no connection.
    StdCapture cap2;
    QCOMPARE(link.WriteTrkData("p", 1), 0);
    QCOMPARE(cap2.err(), QByteArray("No Connection\n"));
}

void TestTrackerLink::closeRestoresAttributes() {
    Pty pty;
    termios cooked = pty.attributes();
    cooked.c_lflag |= ICANON | ECHO;
    cfsetspeed(&cooked, B9600);
    QCOMPARE(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    // Read back instead of reusing cooked, because the terminal driver may adjust what it is
    // given.
    const termios original = pty.attributes();
    const int before = openDescriptors();

    TrackerLink link;
    QCOMPARE(link.Rs232Connect(pty.path.constData(), 57600), 0);
    QCOMPARE(openDescriptors(), before + 1);
    // Shows that connecting did change the line; otherwise the restore check below would pass
    // without proving anything.
    QVERIFY(!sameAttributes(pty.attributes(), original));

    StdCapture cap;
    link.CloseTrk();
    QCOMPARE(cap.err(), QByteArray());
    QCOMPARE(cap.out(), QByteArray());
    QVERIFY2(sameAttributes(pty.attributes(), original), "attributes not restored");
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(link.GetCnxType(), -1);

    // Closed means closed: a second close has nothing to close.
    StdCapture cap2;
    link.CloseTrk();
    QCOMPARE(cap2.err(), QByteArray("No connection to close\n"));
}

void TestTrackerLink::destroyingConnectedLinkClosesIt() {
    Pty pty;
    const termios original = pty.attributes();
    const int before = openDescriptors();
    {
        TrackerLink link;
        QCOMPARE(link.Rs232Connect(pty.path.constData(), 19200), 0);
        QVERIFY(!sameAttributes(pty.attributes(), original));
    }
    // Leaving the scope without CloseTrk must restore the settings and free the descriptor just
    // the same.
    QVERIFY(sameAttributes(pty.attributes(), original));
    QCOMPARE(openDescriptors(), before);
}

void TestTrackerLink::secondConnectReplacesTheFirst() {
    Pty first, second;
    const termios firstOriginal = first.attributes();
    const int before = openDescriptors();

    TrackerLink link;
    QCOMPARE(link.Rs232Connect(first.path.constData(), 9600), 0);
    StdCapture cap;
    QCOMPARE(link.Rs232Connect(second.path.constData(), 38400), 0);
    QCOMPARE(cap.err(), QByteArray());
    QCOMPARE(cap.out(), QByteArray());

    // One more than before, not two: the second connect has closed the first port, and did so
    // silently.
    QCOMPARE(openDescriptors(), before + 1);
    QVERIFY2(sameAttributes(first.attributes(), firstOriginal), "first port left raw");
    QCOMPARE(link.WriteTrkData("r1\r", 3), 3);
    QCOMPARE(second.drain(), QByteArray("r1\r"));
    // The command went to the second port alone.
    QCOMPARE(first.drain(), QByteArray());
}

void TestTrackerLink::negativeLengthsMoveNothing() {
    Pty pty;
    TrackerLink link;
    QCOMPARE(link.Rs232Connect(pty.path.constData(), 115200), 0);
    QCOMPARE(link.WriteTrkData("p", -1), 0);
    QCOMPARE(pty.drain(), QByteArray());

    QCOMPARE(write(pty.master, "abc", 3), ssize_t(3));
    char buf[4] = {};
    // Gives the bytes time to reach the slave, so the negative read has something it must leave
    // alone.
    QTest::qWait(20);
    QCOMPARE(link.ReadTrkData(buf, -1), 0);
    // All three bytes are still there, so the refused read consumed none; asking for four returns
    // just what is waiting.
    QCOMPARE(link.ReadTrkData(buf, 4), 3);
    QCOMPARE(QByteArray(buf, 3), QByteArray("abc"));
}

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestTrackerLink)
#include "tst_trackerlink.moc"
