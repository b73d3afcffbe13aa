// tst_serialtracker - the tracker the emulator plays on a serial line (trackeremu --serial): the
// link to its terminal, commands framed as on a line, replies paced at the speed the program set,
// an unplug that hangs the line up and brings a new one, and a stylus that jumps at instants it
// writes down. The test plays the program.
#include "trackersetup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int kRecord = 72;

// The emulator on a serial line, serving a script to a program that only waits.
class Emulator {
public:
    Emulator() : m_link(m_dir.filePath("tracker-tty")), m_log(m_dir.filePath("commands.bin")) {}
    ~Emulator() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool start(const QByteArray& script) {
        QFile f(m_dir.filePath("script.txt"));
        if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size())
            return false;
        f.close();
        return run({"--script", f.fileName()});
    }
    // The stylus jumps, noting each jump in `jumps`.
    bool startJumping(const QString& jumps, int gapMs) {
        return run({"--jumps", jumps, "--jump-gap", QString::number(gapMs)});
    }
    bool run(const QStringList& stylus) {
        m_process.start(TRACKEREMU, QStringList{"--serial", m_link, "--log", m_log} + stylus +
                                        QStringList{"--", "sleep", "60"});
        return m_process.waitForStarted() &&
               QTest::qWaitFor([this] { return QFileInfo::exists(m_link); }, 10000);
    }
    const QString& link() const { return m_link; }
    QByteArray log() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    const QByteArray& err() {
        m_err += m_process.readAllStandardError();
        return m_err;
    }

private:
    QTemporaryDir m_dir;
    QString m_link, m_log;
    QProcess m_process;
    QByteArray m_err;
};

// The program's end of the line: raw, at a speed.
struct Port {
    int fd = -1;
    Port(const QString& path, speed_t speed) {
        fd = open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t;
        if (fd < 0 || tcgetattr(fd, &t) != 0)
            return;
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        tcsetattr(fd, TCSANOW, &t);
    }
    ~Port() {
        if (fd >= 0)
            close(fd);
    }
    bool send(const QByteArray& bytes) const {
        return write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until n bytes have come or `ms` passed; *hungUp says whether the line hung up.
    QByteArray receive(int n, int ms, bool* hungUp = nullptr) const {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < n && clock.elapsed() < ms) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, int(ms - clock.elapsed())) <= 0)
                break;
            char chunk[256];
            const ssize_t r = read(fd, chunk, sizeof chunk);
            if (r <= 0) {
                if (hungUp)
                    *hungUp = true;
                break;
            }
            got.append(chunk, int(r));
        }
        return got;
    }
};

float floatAt(const QByteArray& record, int offset) {
    float f;
    std::memcpy(&f, record.constData() + offset, sizeof f);
    return f;
}

double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

} // namespace

class TestSerialTracker : public QObject {
    Q_OBJECT

private slots:
    void setUpUnansweredThenOneRecordAPoll();
    void repliesArePacedAtTheLineSpeed_data();
    void repliesArePacedAtTheLineSpeed();
    void unplugHangsUpAndANewLineComes();
    void aFileInTheLinksPlaceIsLeftAlone();
    void jumpsComeAtTheInstantsWritten();
};

void TestSerialTracker::setUpUnansweredThenOneRecordAPoll() {
    Emulator emulator;
    QVERIFY(emulator.start("1 2 3  0 0 0  0 0 0  0\n4 5 6  0 0 0  0 0 0  1\n"));
    Port port(emulator.link(), B115200);
    QVERIFY(port.fd >= 0);
    // The set-up with a 'p' and a 'C' inside commands: only a command's first byte says what it is.
    const QByteArray setUp = trackerSetUpBytes() + "a1,p,C\r";
    QVERIFY(port.send(setUp));
    QCOMPARE(port.receive(1, 200), QByteArray());
    QVERIFY(port.send("pp"));
    const QByteArray two = port.receive(2 * kRecord, 2000);
    QCOMPARE(two.size(), 2 * kRecord);
    QCOMPARE(floatAt(two, 8), 1.0f);
    QCOMPARE(floatAt(two, kRecord + 16), 6.0f);
    qint32 button;
    std::memcpy(&button, two.constData() + kRecord + 68, sizeof button);
    QCOMPARE(button, 1);
    QCOMPARE(port.receive(1, 100), QByteArray());
    QTRY_COMPARE(emulator.log(), setUp + "pp");
}

void TestSerialTracker::repliesArePacedAtTheLineSpeed_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << int(B9600) << 9600;
    QTest::newRow("38400") << int(B38400) << 38400;
    QTest::newRow("115200") << int(B115200) << 115200;
}

void TestSerialTracker::repliesArePacedAtTheLineSpeed() {
    QFETCH(int, speed);
    QFETCH(int, baud);
    Emulator emulator;
    QVERIFY(emulator.start("hold 3  1 2 3  0 0 0  0 0 0  0\n"));
    Port port(emulator.link(), speed_t(speed));
    QElapsedTimer clock;
    for (int i = 0; i < 3; ++i) {
        // Timed from before the request: a test held up after it must not shorten the reply.
        clock.start();
        QVERIFY(port.send("p"));
        const QByteArray reply = port.receive(kRecord, 5000);
        const double ms = clock.nsecsElapsed() / 1e6;
        QCOMPARE(reply.size(), kRecord);
        // A cable could not carry the record sooner: ten bits a byte, less one byte's slack.
        const double lineMs = (kRecord - 1) * 10 * 1000.0 / baud;
        QVERIFY2(ms >= lineMs, qPrintable(QString("%1 ms, the line needs %2").arg(ms).arg(lineMs)));
    }
}

void TestSerialTracker::unplugHangsUpAndANewLineComes() {
    Emulator emulator;
    QVERIFY(emulator.start("1 2 3  0 0 0  0 0 0  0\nunplug 0.5\n7 8 9  0 0 0  0 0 0  0\n"));
    {
        Port port(emulator.link(), B115200);
        QVERIFY(port.send("p"));
        QCOMPARE(port.receive(kRecord, 2000).size(), kRecord);
        QVERIFY(port.send("p"));
        bool hungUp = false;
        QCOMPARE(port.receive(kRecord, 2000, &hungUp), QByteArray());
        QVERIFY2(hungUp, "the line did not hang up");
        QVERIFY(!QFileInfo::exists(emulator.link()));
        // A pulled adapter cannot be written to either.
        QCOMPARE(write(port.fd, "p", 1), ssize_t(-1));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(emulator.link()), 5000);
    Port port(emulator.link(), B115200);
    QVERIFY(port.send("p"));
    const QByteArray reply = port.receive(kRecord, 2000);
    QCOMPARE(reply.size(), kRecord);
    QCOMPARE(floatAt(reply, 8), 7.0f);
    QVERIFY2(emulator.err().contains("] tracker off the line\n"), emulator.err().constData());
    QTRY_VERIFY2(emulator.err().contains("] tracker on the line\n"), emulator.err().constData());
}

void TestSerialTracker::aFileInTheLinksPlaceIsLeftAlone() {
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyS0");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    QProcess p;
    p.start(TRACKEREMU, {"--serial", path, "--", "true"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardError(), "trackeremu: " + QFile::encodeName(path) +
                                           " exists and is not a symbolic link; name another\n");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
}

void TestSerialTracker::jumpsComeAtTheInstantsWritten() {
    const int kGapMs = 40;
    QTemporaryDir dir;
    const QString jumpsPath = dir.filePath("jumps.txt");
    Emulator emulator;
    QVERIFY(emulator.startJumping(jumpsPath, kGapMs));
    Port port(emulator.link(), B115200);
    QVERIFY(port.fd >= 0);

    // Each poll with the span in which the tracker took its sample: from the request out to the
    // reply's last byte in.
    struct Poll {
        double from, to;
        float t2, t3; // the tip triple's last two floats
    };
    QVector<Poll> polls;
    const double end = monotonicSeconds() + 2.5;
    while (monotonicSeconds() < end) {
        Poll p;
        p.from = monotonicSeconds();
        QVERIFY(port.send("p"));
        const QByteArray reply = port.receive(kRecord, 5000);
        p.to = monotonicSeconds();
        QCOMPARE(reply.size(), kRecord);
        p.t2 = floatAt(reply, 36);
        p.t3 = floatAt(reply, 40);
        polls << p;
    }

    QFile file(jumpsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVector<double> jumps;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(' ');
        QVERIFY2(f.size() == 2 && f[0].toInt() == jumps.size() + 1, line.constData());
        jumps << f[1].toDouble();
    }
    // The first a second after the first request; the later ones one to two gaps apart.
    QVERIFY2(jumps.size() >= 8, qPrintable(QString("%1 jumps").arg(jumps.size())));
    QVERIFY2(
        jumps[0] >= polls[0].from + 1.0 && jumps[0] <= polls[0].to + 1.0,
        qPrintable(QString("first jump %1 s after the first poll").arg(jumps[0] - polls[0].from)));
    for (int i = 1; i < jumps.size(); ++i) {
        const double gap = (jumps[i] - jumps[i - 1]) * 1000;
        QVERIFY2(gap >= kGapMs && gap <= 2 * kGapMs + 0.001, qPrintable(QString::number(gap)));
    }

    // A poll that no jump fell into shows the ray of the jumps before it: upright (0 1 -0)
    // before the first and after every even one, leaning (0 0.7071 -0.7071) after an odd one.
    int seen[2] = {0, 0};
    for (const Poll& p : polls) {
        const int before =
            int(std::upper_bound(jumps.begin(), jumps.end(), p.from) - jumps.begin());
        const int by = int(std::upper_bound(jumps.begin(), jumps.end(), p.to) - jumps.begin());
        if (before != by)
            continue;
        const bool leaning = before % 2 == 1;
        ++seen[leaning];
        const QString got = QString("%1 %2 after %3 jumps").arg(p.t2).arg(p.t3).arg(before);
        QVERIFY2(leaning ? qAbs(p.t2 - 0.70710678f) < 1e-6f && qAbs(p.t3 + 0.70710678f) < 1e-6f
                         : p.t2 == 1.0f && p.t3 == 0.0f,
                 qPrintable(got));
    }
    QVERIFY2(seen[0] >= 3 && seen[1] >= 3,
             qPrintable(QString("%1 upright, %2 leaning").arg(seen[0]).arg(seen[1])));
}

QTEST_GUILESS_MAIN(TestSerialTracker)
#include "tst_serialtracker.moc"
