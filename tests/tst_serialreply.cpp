// tst_serialreply - a request on a serial line waits for its whole reply, as a USB read does,
// and nothing that was on the line before the request joins that reply. On pseudo-terminals:
// the test plays the tracker on the master side, from a thread of its own where it must answer
// while the reader waits.
#include "ptypair.h"
#include "tracker/serialreply.h"
#include "tracker/trackerlink.h"

#include <QByteArray>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const int kRecord = 72;
const int kTimeoutMs = 50;

// A raw pseudo-terminal: the reader uses the slave, the test the master.
struct Line : PtyPair {
    Line() {
        if (slave < 0)
            return;
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    }
    bool send(const QByteArray& bytes) const {
        return write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
};

// A record whose every byte says which it is.
QByteArray record(char tag) {
    QByteArray r(kRecord, tag);
    r[0] = 'R';
    r[kRecord - 1] = 'E';
    return r;
}

// Sends pieces of a reply from another thread, each after its delay from the start.
class Tracker {
public:
    struct Piece {
        int afterMs;
        QByteArray bytes;
    };
    Tracker(const Line& line, QVector<Piece> pieces)
        : m_thread([&line, pieces] {
              const auto start = std::chrono::steady_clock::now();
              for (const Piece& p : pieces) {
                  std::this_thread::sleep_until(start + std::chrono::milliseconds(p.afterMs));
                  line.send(p.bytes);
              }
          }) {}
    ~Tracker() { m_thread.join(); }

private:
    std::thread m_thread;
};

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

SerialReply waitingReader() {
    SerialReply reader;
    reader.setReply(kRecord, kTimeoutMs);
    return reader;
}

} // namespace

class TestSerialReply : public QObject {
    Q_OBJECT

private slots:
    void replyInPiecesIsReadWhole();
    void replyThatNeverComesTimesOutWithoutSpinning();
    void shortReplyIsShort();
    void lateReplyNeverBecomesTheNextRecord();
    void tailOfACutReplyNeverJoinsTheNext();
    void requestAfterACutReplyWaitsOneTimeOut();
    void noiseBeforeTheRequestIsDropped();
    void hangUpIsALoss();
    void timing_data();
    void timing();
    void linkWaitsOnlyWhenAsked();
};

void TestSerialReply::replyInPiecesIsReadWhole() {
    Line line;
    QVERIFY(!line.path.isEmpty());
    SerialReply reader = waitingReader();
    QCOMPARE(reader.request(line.slave, "p", 1), 1);
    QCOMPARE(line.drain(), QByteArray("p"));
    const QByteArray reply = record('a');
    Tracker tracker(line, {{2, reply.left(10)}, {8, reply.mid(10, 40)}, {15, reply.mid(50)}});
    unsigned char buf[100] = {};
    QCOMPARE(reader.read(line.slave, buf, sizeof buf), kRecord);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), kRecord), reply);
    QVERIFY(!reader.lost());
}

void TestSerialReply::replyThatNeverComesTimesOutWithoutSpinning() {
    Line line;
    SerialReply reader = waitingReader();
    unsigned char buf[100];
    // The time-out runs from the request.
    QElapsedTimer clock;
    clock.start();
    reader.request(line.slave, "p", 1);
    const double cpuBefore = cpuMs();
    QCOMPARE(reader.read(line.slave, buf, sizeof buf), 0);
    const double cpu = cpuMs() - cpuBefore;
    // The deadline is kept: never given up before it.
    QVERIFY2(clock.elapsed() >= kTimeoutMs, QByteArray::number(clock.elapsed()));
    // Waiting is sleeping: a loop that tried again and again would burn the whole wait.
    QVERIFY2(cpu < kTimeoutMs / 5.0, qPrintable(QString("%1 ms of CPU").arg(cpu)));
    QVERIFY(!reader.lost());
}

void TestSerialReply::shortReplyIsShort() {
    Line line;
    SerialReply reader = waitingReader();
    reader.request(line.slave, "p", 1);
    const QByteArray reply = record('s');
    Tracker tracker(line, {{5, reply.left(40)}});
    unsigned char buf[100];
    QCOMPARE(reader.read(line.slave, buf, sizeof buf), 40);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 40), reply.left(40));
}

void TestSerialReply::lateReplyNeverBecomesTheNextRecord() {
    Line line;
    SerialReply reader = waitingReader();
    unsigned char buf[100];
    reader.request(line.slave, "p", 1);
    // The first reply starts in time and ends after the deadline: its tail is sent once the
    // read has given up, not at a fixed time that a reader held up could miss.
    const QByteArray late = record('1');
    {
        Tracker tracker(line, {{10, late.left(30)}});
        QCOMPARE(reader.read(line.slave, buf, sizeof buf), 30);
    }
    QVERIFY(line.send(late.mid(30)));
    // Its tail is on the line now; the next request must not see it.
    QCOMPARE(reader.request(line.slave, "p", 1), 1);
    const QByteArray next = record('2');
    Tracker tracker(line, {{5, next}});
    QCOMPARE(reader.read(line.slave, buf, sizeof buf), kRecord);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), kRecord), next);
}

void TestSerialReply::tailOfACutReplyNeverJoinsTheNext() {
    Line line;
    SerialReply reader = waitingReader();
    unsigned char buf[100];
    // A tracker that stalls mid-reply: the rest comes while the next request waits for it, and
    // the next reply once that request is out. Each step follows the one before, not a clock:
    // a reader held up past a fixed time would find the whole reply at once.
    const QByteArray cut = record('1'), next = record('2');
    reader.request(line.slave, "p", 1);
    {
        Tracker tracker(line, {{5, cut.left(30)}});
        QCOMPARE(reader.read(line.slave, buf, sizeof buf), 30);
    }
    line.drain();
    std::thread tracker([&line, &cut, &next] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        line.send(cut.mid(30));
        pollfd request{line.master, POLLIN, 0};
        if (poll(&request, 1, 5000) == 1)
            line.send(next);
    });
    const int sent = reader.request(line.slave, "p", 1);
    const int got = reader.read(line.slave, buf, sizeof buf);
    tracker.join();
    QCOMPARE(sent, 1);
    QCOMPARE(got, kRecord);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), kRecord), next);
}

void TestSerialReply::requestAfterACutReplyWaitsOneTimeOut() {
    Line line;
    SerialReply reader = waitingReader();
    unsigned char buf[100];
    // A tracker that stopped mid-reply and says nothing more: the next request waits for the
    // rest of the reply and then for its own, and neither comes.
    reader.request(line.slave, "p", 1);
    {
        Tracker tracker(line, {{5, record('1').left(30)}});
        QCOMPARE(reader.read(line.slave, buf, sizeof buf), 30);
    }
    // The quickest of a few polls: a busy machine only ever makes a wait longer.
    qint64 quickest = 1000000;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(reader.request(line.slave, "p", 1), 1);
        QCOMPARE(reader.read(line.slave, buf, sizeof buf), 0);
        quickest = std::min(quickest, clock.elapsed());
        // Cut again, so that every request has a rest to wait for.
        reader.request(line.slave, "p", 1);
        Tracker tracker(line, {{5, record('1').left(30)}});
        QCOMPARE(reader.read(line.slave, buf, sizeof buf), 30);
    }
    // The rest and the reply share the request's time-out; waited out in turn, twice that.
    QVERIFY2(quickest >= kTimeoutMs - 1 && quickest < kTimeoutMs * 3 / 2,
             QByteArray::number(quickest));
}

void TestSerialReply::noiseBeforeTheRequestIsDropped() {
    Line line;
    SerialReply reader = waitingReader();
    // Line noise, and a whole record no request asked for.
    QVERIFY(line.send(QByteArray("\xff\x00\x13noise", 8) + record('x')));
    QTest::qWait(5);
    reader.request(line.slave, "p", 1);
    const QByteArray reply = record('y');
    Tracker tracker(line, {{5, reply}});
    unsigned char buf[100];
    QCOMPARE(reader.read(line.slave, buf, sizeof buf), kRecord);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), kRecord), reply);
}

void TestSerialReply::hangUpIsALoss() {
    Line line;
    SerialReply reader = waitingReader();
    reader.request(line.slave, "p", 1);
    QVERIFY(!reader.lost());
    // An adapter pulled while the reader waits.
    unsigned char buf[100];
    std::thread pull([&line] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line.closeMaster();
    });
    QElapsedTimer clock;
    clock.start();
    const int n = reader.read(line.slave, buf, sizeof buf);
    pull.join();
    QCOMPARE(n, -1);
    QVERIFY(reader.lost());
    QVERIFY2(clock.elapsed() < kTimeoutMs, "the hang-up was only seen at the deadline");

    // Writing to the hung-up line notes it as well.
    reader.reset();
    QCOMPARE(reader.request(line.slave, "p", 1), -1);
    QVERIFY(reader.lost());
}

void TestSerialReply::timing_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<double>("ticksPerSecond");
    // One request byte and a 72-byte record: 730 bits. With 25 ms to spare they fit in 50 ms
    // from 38400 up (19.01 ms); 19200 (38.02 ms) and 9600 (76.04 ms) wait for them and the
    // 25 ms. Every tick takes 15 ms at least.
    QTest::newRow("9600") << 9600 << 102 << 1000 / 76.0417;
    QTest::newRow("19200") << 19200 << 64 << 1000 / 38.0208;
    QTest::newRow("38400") << 38400 << 50 << 1000 / 19.0104;
    QTest::newRow("57600") << 57600 << 50 << 1000 / 15.0;
    QTest::newRow("115200") << 115200 << 50 << 1000 / 15.0;
}

void TestSerialReply::timing() {
    QFETCH(int, baud);
    QFETCH(int, timeoutMs);
    QFETCH(double, ticksPerSecond);
    const SerialTiming t = SerialReply::timing(baud, 1, kRecord, 15);
    QCOMPARE(t.timeoutMs, timeoutMs);
    QVERIFY2(qAbs(t.ticksPerSecond - ticksPerSecond) < 0.01, QByteArray::number(t.ticksPerSecond));
}

void TestSerialReply::linkWaitsOnlyWhenAsked() {
    Line line;
    TrackerLink link;
    QCOMPARE(link.Rs232Connect(line.path.constData(), 115200), 0);
    char buf[100];
    // As it was: a read with nothing waiting returns at once.
    QCOMPARE(link.ReadTrkData(buf, sizeof buf), -1);

    link.Rs232WaitForReplies(kRecord, kTimeoutMs);
    QVERIFY(line.send("stale"));
    QTest::qWait(5);
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(line.drain(), QByteArray("p"));
    const QByteArray reply = record('k');
    Tracker tracker(line, {{3, reply.left(36)}, {9, reply.mid(36)}});
    QCOMPARE(link.ReadTrkData(buf, sizeof buf), kRecord);
    QCOMPARE(QByteArray(buf, kRecord), reply);
}

QTEST_GUILESS_MAIN(TestSerialReply)
#include "tst_serialreply.moc"
