// tst_trackerusb - the tracker link over USB, against the emulated tracker (tools/trackeremu).
//
// Each test function runs in its own emulator, started by ctest with the device, script and
// log that the function expects (see CMakeLists.txt): run it as
//   trackeremu --log L [--script S] [--pid 2] -- tst_trackerusb FUNCTION
// with TRACKER_LOG=L in the environment.
#include "stdcapture.h"
#include "tracker/trackerlink.h"
#include "tracker/trackerwatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <libusb.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const int kVid = 0x0F44;
const int kPid = 0xEF12;
const int kContinuousPid = 2;
const int kWriteEp = 2;
const int kReadEp = 0x82;
const int kRecordSize = 72;

// libusb runs one event thread, named "libusb_event", while its default context is
// initialised. Other threads (umockdev's, glib's) come and go, so only that one is counted. It
// names itself once it runs, and its task entry lingers briefly after it is joined: every test
// waits to see it before it checks that it is gone.
int usbEventThreads() {
    DIR* dir = opendir("/proc/self/task");
    int n = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        char path[300], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE* f = std::fopen(path, "r")) {
            if (std::fgets(name, sizeof name, f))
                n += std::strncmp(name, "libusb_event", 12) == 0;
            std::fclose(f);
        }
    }
    closedir(dir);
    return n;
}

// Descriptors open on the emulated device's node: one per open USB handle.
int deviceDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int n = 0;
    while (dirent* e = readdir(dir)) {
        char target[512];
        const QByteArray link = QByteArray("/proc/self/fd/").append(e->d_name);
        const ssize_t len = readlink(link.constData(), target, sizeof target - 1);
        n += len > 0 && QByteArray(target, int(len)).endsWith("/dev/bus/usb/001/002");
    }
    closedir(dir);
    return n;
}

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

uint32_t le32(const QByteArray& r, int offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(r[offset + i]);
    return v;
}

float f32(const QByteArray& r, int offset) {
    const uint32_t bits = le32(r, offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct Sample {
    float a, b, c, e1, e2, e3, t1, t2, t3;
    int32_t button;
};

// Compares a record with a sample field by field; returns what differs, or an empty string.
QByteArray mismatch(const QByteArray& r, const Sample& s) {
    const float want[9] = {s.a, s.b, s.c, s.e1, s.e2, s.e3, s.t1, s.t2, s.t3};
    const int offsets[9] = {8, 12, 16, 20, 24, 28, 32, 36, 40};
    for (int i = 0; i < 9; ++i) {
        if (f32(r, offsets[i]) != want[i])
            return "offset " + QByteArray::number(offsets[i]) + ": " +
                   QByteArray::number(f32(r, offsets[i])) + " instead of " +
                   QByteArray::number(want[i]);
    }
    if (int32_t(le32(r, 68)) != s.button)
        return "button " + QByteArray::number(int32_t(le32(r, 68))) + " instead of " +
               QByteArray::number(s.button);
    return {};
}

class Usb {
public:
    explicit Usb(int pid = kPid) { connected = link.UsbConnect(kVid, pid, kWriteEp, kReadEp); }
    int request(const char* command) { return link.WriteTrkData(command, int(strlen(command))); }
    QByteArray read(qint64* ms = nullptr) {
        QByteArray buf(100, '\0');
        QElapsedTimer clock;
        clock.start();
        const int n = link.ReadTrkData(buf.data(), buf.size());
        if (ms)
            *ms = clock.elapsed();
        return buf.left(std::max(n, 0));
    }

    TrackerLink link;
    int connected;
};

} // namespace

class TestTrackerUsb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void connectAndRecord();
    void readWithoutReplyTimesOut();
    void pollOfAStalledDeviceWaitsOneTimeOut();
    void wrongIds_data();
    void wrongIds();
    void idsAreTakenInTheirLow16Bits();
    void destroyingAfterFailedOpenReleasesLibrary();
    void repeatedConnectsHoldTheLibraryOnce();
    void commandsReachTheLogUnchanged();
    void otherIdsNeverSwitchToInterrupt();
    void continuousMode();
    void reconnectStartsInRequestMode();
    void unplugMakesTransfersReturnZero();
    void watchFollowsTheDeviceOffTheBusAndBack();
    void returnIsTimedHalfwayBetweenLooks();
    void deviceWorksWhenItsArrivalIsReported();
    void scriptStepsShapeTheRecords();
    void roundTrip();
    void refusedForLackOfRights();
};

void TestTrackerUsb::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("UMOCKDEV_DIR"),
             "run this test through trackeremu (ctest does)");
}

void TestTrackerUsb::connectAndRecord() {
    TrackerLink link;
    {
        StdCapture cap;
        QCOMPARE(link.UsbConnect(kVid, kPid, kWriteEp, kReadEp), 0);
        QCOMPARE(cap.out(), QByteArray());
        QCOMPARE(cap.err(), QByteArray());
    }
    QCOMPARE(link.GetCnxType(), 0);
    QVERIFY(!link.UsbAccessDenied());

    // The samples of data/trackerusb/record.txt, in order.
    const Sample first{1.5f, -2.25f, 3.125f, 10, -20, 30.5f, -0.5f, 0.25f, 0.75f, 1};
    const Sample second{-100, 200, -300, 0.001f, -0.002f, 0.003f, 7, 8, 9, 0};
    const Sample last{4, 5, 6, 7, 8, 9, 10, 11, 12, 2};
    QByteArray buf(100, '\0');
    auto poll = [&] {
        buf.fill('\0');
        return link.ReadTrkData(buf.data(), buf.size());
    };

    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(poll(), kRecordSize);
    QCOMPARE(mismatch(buf, first), QByteArray());
    QCOMPARE(uint8_t(buf[4]), uint8_t(kReadEp));
    for (int i = 44; i < 68; ++i)
        QCOMPARE(int(buf[i]), 0);
    const uint32_t sequence = le32(buf, 0);

    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(poll(), kRecordSize);
    QCOMPARE(mismatch(buf, second), QByteArray());
    QCOMPARE(le32(buf, 0), sequence + 1);
    const QByteArray secondRecord = buf.left(kRecordSize);

    // noreply: the request and the read of its reply wait out the 50 ms time-out together, and
    // the read moves nothing.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(poll(), 0);
    const qint64 ms = clock.elapsed();
    QVERIFY2(ms >= 45 && ms < 1000, QByteArray::number(ms));

    // short 20: only the first 20 bytes arrive, and nothing is read past them.
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(poll(), 20);
    QCOMPARE(buf.mid(8, 12), secondRecord.mid(8, 12));
    QCOMPARE(buf.mid(20), QByteArray(80, '\0'));

    for (int i = 0; i < 3; ++i) {
        QCOMPARE(link.WriteTrkData("p", 1), 1);
        QCOMPARE(poll(), kRecordSize);
        QCOMPARE(mismatch(buf, last), QByteArray());
    }
}

void TestTrackerUsb::readWithoutReplyTimesOut() {
    Usb usb;
    QCOMPARE(usb.connected, 0);
    qint64 ms = 0;
    QCOMPARE(usb.read(&ms).size(), 0);
    QVERIFY2(ms >= 45 && ms < 1000, QByteArray::number(ms));

    // Waiting out time-outs must not spin: the process sleeps through them.
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i)
        QCOMPARE(usb.read().size(), 0);
    const double wall = double(clock.elapsed()) / 1000;
    const double used = cpuSeconds() - cpu;
    QVERIFY2(wall >= 0.45, QByteArray::number(wall));
    QVERIFY2(used < 0.25 * wall,
             QByteArray::number(used) + " s of CPU in " + QByteArray::number(wall) + " s");

    // The link still works after the time-outs.
    QCOMPARE(usb.request("p"), 1);
    QCOMPARE(usb.read().size(), kRecordSize);
}

void TestTrackerUsb::pollOfAStalledDeviceWaitsOneTimeOut() {
    // Run with --stall-after 0: the device takes the request and never answers, and each
    // transfer comes back only when cancelled, so either one alone waits the whole time-out.
    Usb usb;
    QCOMPARE(usb.connected, 0);
    // The quickest of a few polls: a busy machine only ever makes a wait longer.
    qint64 quickest = 1000000;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(usb.request("P"), 0);
        QCOMPARE(usb.read().size(), 0);
        quickest = std::min(quickest, clock.elapsed());
    }
    // The request and its reply share one time-out; waited out in turn they take twice that.
    QVERIFY2(quickest >= 45 && quickest < 75, QByteArray::number(quickest));

    // A read that answers no request still has a time-out of its own.
    qint64 ms = 0;
    QCOMPARE(usb.read(&ms).size(), 0);
    QVERIFY2(ms >= 45, QByteArray::number(ms));
}

void TestTrackerUsb::wrongIds_data() {
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::newRow("wrong vendor") << 0x0F45 << kPid;
    QTest::newRow("wrong product") << kVid << 0xEF13;
    QTest::newRow("continuous product id, absent") << kVid << kContinuousPid;
}

void TestTrackerUsb::wrongIds() {
    QFETCH(int, vid);
    QFETCH(int, pid);
    const int idle = usbEventThreads();
    TrackerLink link;
    {
        StdCapture cap;
        QCOMPARE(link.UsbConnect(vid, pid, kWriteEp, kReadEp), -1);
        QCOMPARE(cap.out(), QByteArray());
        QCOMPARE(cap.err(), QByteArray());
    }
    QCOMPARE(link.GetCnxType(), -1);
    QVERIFY(!link.UsbAccessDenied());
    QTRY_VERIFY2(usbEventThreads() > idle, "the USB library should still be initialised");

    StdCapture cap;
    QCOMPARE(link.WriteTrkData("p", 1), 0);
    link.CloseTrk();
    QCOMPARE(cap.err(), QByteArray("No Connection\nNo connection to close\n"));
    QTRY_COMPARE(usbEventThreads(), idle);
    QCOMPARE(link.GetCnxType(), -1);
}

void TestTrackerUsb::idsAreTakenInTheirLow16Bits() {
    // Wrong beyond bit 15, right below it: the device is found by the low 16 bits alone.
    TrackerLink link;
    StdCapture cap;
    QCOMPARE(link.UsbConnect(0x10000 | kVid, 0x10000 | kPid, kWriteEp, kReadEp), 0);
    QCOMPARE(link.GetCnxType(), 0);
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QByteArray buf(100, '\0');
    QCOMPARE(link.ReadTrkData(buf.data(), buf.size()), kRecordSize);
    QCOMPARE(cap.err(), QByteArray());
}

void TestTrackerUsb::destroyingAfterFailedOpenReleasesLibrary() {
    const int idle = usbEventThreads();
    StdCapture cap;
    {
        TrackerLink link;
        QCOMPARE(link.UsbConnect(kVid, 0x1234, kWriteEp, kReadEp), -1);
        QTRY_VERIFY(usbEventThreads() > idle);
    }
    QCOMPARE(cap.out(), QByteArray());
    QCOMPARE(cap.err(), QByteArray());
    QTRY_COMPARE(usbEventThreads(), idle);
}

void TestTrackerUsb::repeatedConnectsHoldTheLibraryOnce() {
    const int idle = usbEventThreads();
    TrackerLink link;
    StdCapture cap;
    QCOMPARE(link.UsbConnect(kVid, 0x1234, kWriteEp, kReadEp), -1);
    QTRY_VERIFY(usbEventThreads() > idle);
    QCOMPARE(link.UsbConnect(kVid, kPid, kWriteEp, kReadEp), 0);
    QCOMPARE(deviceDescriptors(), 1);
    QCOMPARE(link.UsbConnect(kVid, kPid, kWriteEp, kReadEp), 0);
    QCOMPARE(deviceDescriptors(), 1);
    QCOMPARE(link.GetCnxType(), 0);
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    char buf[100];
    QCOMPARE(link.ReadTrkData(buf, 100), kRecordSize);
    link.CloseTrk();
    QCOMPARE(cap.out(), QByteArray());
    QCOMPARE(cap.err(), QByteArray());
    QTRY_COMPARE(usbEventThreads(), idle);
    QCOMPARE(deviceDescriptors(), 0);
}

void TestTrackerUsb::commandsReachTheLogUnchanged() {
    const QByteArray logPath = qgetenv("TRACKER_LOG");
    QVERIFY2(!logPath.isEmpty(), "TRACKER_LOG names the emulator's log");
    Usb usb;
    QCOMPARE(usb.connected, 0);
    const QByteArray commands[] = {"u1\r",
                                   "f1\r",
                                   "o1,2,4,6,10\r",
                                   QByteArray("\x12"
                                              "1\r"),
                                   "r1\r",
                                   "a1,0,0,0,20,0,0,0,20,0\r",
                                   "p",
                                   QByteArray("\0\xff\x7f\r\n", 5)};
    QByteArray sent;
    for (const QByteArray& c : commands) {
        QCOMPARE(usb.link.WriteTrkData(c.constData(), c.size()), c.size());
        sent += c;
    }
    QFile log(QString::fromLocal8Bit(logPath));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), sent);
}

void TestTrackerUsb::otherIdsNeverSwitchToInterrupt() {
    // The emulator streams after "C" whatever its id; a link that switched would read that.
    Usb usb;
    QCOMPARE(usb.connected, 0);
    QCOMPARE(usb.request("C1\r"), 3);
    QCOMPARE(usb.read().size(), 0);
    QCOMPARE(usb.request("p"), 1);
    QByteArray r = usb.read();
    QCOMPARE(r.size(), kRecordSize);
    QCOMPARE(uint8_t(r[4]), uint8_t(kReadEp));
    QCOMPARE(usb.request("c1\r"), 3);
    QCOMPARE(usb.read().size(), 0);
    QCOMPARE(usb.request("p"), 1);
    r = usb.read();
    QCOMPARE(r.size(), kRecordSize);
    QCOMPARE(uint8_t(r[4]), uint8_t(kReadEp));
}

void TestTrackerUsb::continuousMode() {
    // Records come from data/trackerusb/continuous.txt; 'a' tells which sample served each one.
    struct Step {
        const char* what;
        const char* command; // written first, or null
        int bytes;           // the read's count; -1: no read
        int endpoint;        // where the record came from
        float a;
    };
    const Step steps[] = {
        {"request before C, on bulk", "p", kRecordSize, 0x82, 1},
        {"C switches reads to the interrupt endpoint", "C1\r", kRecordSize, 0x84, 2},
        {"streaming, no request needed", nullptr, kRecordSize, 0x84, 3},
        {"an empty interrupt read without c", nullptr, 0, 0, 0},
        {"stays on interrupt", nullptr, kRecordSize, 0x84, 5},
        {"c, then the first empty interrupt read", "c1\r", 0, 0, 0},
        {"back on bulk", "p", kRecordSize, 0x82, 6},
        {"c before any C", "c\r", -1, 0, 0},
        {"keeps reads on bulk", "p", kRecordSize, 0x82, 7},
        {"C after the early c", "C\r", kRecordSize, 0x84, 8},
        {"the early c ends it at this empty read", nullptr, 0, 0, 0},
        {"bulk again: nothing waits there", nullptr, 0, 0, 0},
        {"request on bulk", "p", kRecordSize, 0x82, 10},
    };
    Usb usb(kContinuousPid);
    QCOMPARE(usb.connected, 0);
    for (const Step& s : steps) {
        if (s.command)
            QVERIFY2(usb.request(s.command) == int(strlen(s.command)), s.what);
        if (s.bytes < 0)
            continue;
        const QByteArray r = usb.read();
        QVERIFY2(r.size() == s.bytes,
                 QByteArray(s.what) + ": read " + QByteArray::number(r.size()) + " bytes");
        if (s.bytes == 0)
            continue;
        QVERIFY2(uint8_t(r[4]) == s.endpoint,
                 QByteArray(s.what) + ": endpoint " + QByteArray::number(uint8_t(r[4]), 16));
        QVERIFY2(f32(r, 8) == s.a,
                 QByteArray(s.what) + ": sample " + QByteArray::number(f32(r, 8)));
    }
    usb.request("c\r");
}

void TestTrackerUsb::reconnectStartsInRequestMode() {
    TrackerLink link;
    QCOMPARE(link.UsbConnect(kVid, kContinuousPid, kWriteEp, kReadEp), 0);
    QCOMPARE(link.WriteTrkData("C", 1), 1);
    char buf[100];
    QCOMPARE(link.ReadTrkData(buf, 100), kRecordSize);
    QCOMPARE(uint8_t(buf[4]), uint8_t(0x84));
    link.CloseTrk();

    // The emulator still streams; a fresh connection reads replies to its own requests.
    QCOMPARE(link.UsbConnect(kVid, kContinuousPid, kWriteEp, kReadEp), 0);
    QCOMPARE(link.WriteTrkData("p", 1), 1);
    QCOMPARE(link.ReadTrkData(buf, 100), kRecordSize);
    QCOMPARE(uint8_t(buf[4]), uint8_t(kReadEp));
    link.WriteTrkData("c", 1);
}

void TestTrackerUsb::unplugMakesTransfersReturnZero() {
    const int idle = usbEventThreads();
    {
        Usb usb;
        QCOMPARE(usb.connected, 0);
        QTRY_VERIFY(usbEventThreads() > idle);
        QCOMPARE(usb.request("p"), 1);
        QCOMPARE(mismatch(usb.read(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}), QByteArray());

        // The second request unplugs the device (data/trackerusb/unplug.txt).
        QCOMPARE(usb.request("p"), 1);
        StdCapture cap;
        QCOMPARE(usb.read().size(), 0);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(usb.request("p"), 0);
            QCOMPARE(usb.read().size(), 0);
        }
        QCOMPARE(usb.link.GetCnxType(), 0);
        usb.link.CloseTrk();
        QCOMPARE(usb.link.GetCnxType(), -1);
        QCOMPARE(cap.out(), QByteArray());
        QCOMPARE(cap.err(), QByteArray());
    }
    QTRY_COMPARE(usbEventThreads(), idle);

    // The device is gone for good.
    TrackerLink again;
    QCOMPARE(again.UsbConnect(kVid, kPid, kWriteEp, kReadEp), -1);
}

void TestTrackerUsb::watchFollowsTheDeviceOffTheBusAndBack() {
    const int idle = usbEventThreads();
    {
        Usb usb;
        QCOMPARE(usb.connected, 0);
        TrackerWatch watch(&usb.link);
        QTRY_VERIFY(usbEventThreads() > idle);
        // Checks until one reports a change, as a 15 ms tick would make them.
        auto nextChange = [&watch] {
            QElapsedTimer clock;
            clock.start();
            TrackerWatch::Change change = TrackerWatch::Unchanged;
            while (change == TrackerWatch::Unchanged && clock.elapsed() < 5000) {
                QTest::qWait(15);
                change = watch.check();
            }
            return change;
        };

        // A device that stays is left alone, also past the once-a-second look.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1200) {
            QCOMPARE(watch.check(), TrackerWatch::Unchanged);
            QTest::qWait(15);
        }
        QCOMPARE(usb.request("p"), 1);
        QCOMPARE(mismatch(usb.read(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}), QByteArray());

        // The second request takes it off the bus (data/trackerusb/replug.txt).
        QCOMPARE(usb.request("p"), 1);
        QCOMPARE(usb.read().size(), 0);
        QCOMPARE(nextChange(), TrackerWatch::Lost);
        QCOMPARE(usb.link.GetCnxType(), -1);
        QCOMPARE(deviceDescriptors(), 0);
        // The link let the library go; the watch's own hold keeps it, and the hot-plug events.
        QVERIFY(usbEventThreads() > idle);

        QCOMPARE(nextChange(), TrackerWatch::Found);
        QCOMPARE(usb.link.GetCnxType(), 0);
        QCOMPARE(deviceDescriptors(), 1);
        QCOMPARE(usb.request("p"), 1);
        QCOMPARE(mismatch(usb.read(), {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), QByteArray());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(watch.check(), TrackerWatch::Unchanged);
    }
    // Between them the watch and the link let the library go.
    QTRY_COMPARE(usbEventThreads(), idle);
}

// A program may open the device the moment libusb reports it: by then its node must answer,
// or the program holds a descriptor on which every transfer fails.
void TestTrackerUsb::returnIsTimedHalfwayBetweenLooks() {
    using Clock = std::chrono::steady_clock;
    Usb usb;
    QCOMPARE(usb.connected, 0);
    TrackerWatch watch(&usb.link);
    QCOMPARE(usb.request("p"), 1);
    QCOMPARE(usb.read().size(), kRecordSize);
    // The second request takes it off the bus for 0.3 s (data/trackerusb/replug.txt).
    QCOMPARE(usb.request("p"), 1);
    QCOMPARE(usb.read().size(), 0);
    // Looks far apart, so that where in between the return is put can be told.
    const auto kApart = std::chrono::milliseconds(60);
    Clock::time_point before{}, after{}, lastBefore{}, lastAfter{};
    TrackerWatch::Change change = TrackerWatch::Unchanged;
    for (int i = 0; i < 100 && change != TrackerWatch::Found; ++i) {
        lastBefore = before;
        lastAfter = after;
        QTest::qWait(int(kApart.count()));
        before = Clock::now();
        change = watch.check();
        after = Clock::now();
    }
    QCOMPARE(change, TrackerWatch::Found);
    QVERIFY(lastBefore != Clock::time_point{});
    // Halfway between the look that missed it and the one that found it, not at the finding.
    const Clock::time_point at = watch.arrivedAbout();
    QVERIFY(at >= lastBefore + (before - lastBefore) / 2);
    QVERIFY(at <= lastAfter + (after - lastAfter) / 2);
    QVERIFY(at < before - kApart / 3);
}

void TestTrackerUsb::deviceWorksWhenItsArrivalIsReported() {
    struct Arrival {
        bool seen = false;
        int opened = LIBUSB_ERROR_OTHER;
        libusb_device_handle* handle = nullptr;
    } arrival;
    auto onArrival = [](libusb_context*, libusb_device* device, libusb_hotplug_event,
                        void* data) -> int {
        auto a = static_cast<Arrival*>(data);
        if (!a->seen) {
            a->seen = true;
            a->opened = libusb_open(device, &a->handle);
        }
        return 0;
    };
    QCOMPARE(libusb_init(nullptr), 0);
    QVERIFY(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    libusb_hotplug_callback_handle callback;
    // A start slower than the script's delay (a loaded machine, a sanitized build) finds the
    // device already there: enumerated, it is reported all the same.
    QCOMPARE(libusb_hotplug_register_callback(
                 nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, kVid, kPid,
                 LIBUSB_HOTPLUG_MATCH_ANY, onArrival, &arrival, &callback),
             int(LIBUSB_SUCCESS));
    QElapsedTimer clock;
    clock.start();
    while (!arrival.seen && clock.elapsed() < 5000) {
        timeval slice = {0, 10000};
        libusb_handle_events_timeout_completed(nullptr, &slice, nullptr);
    }
    libusb_hotplug_deregister_callback(nullptr, callback);
    QVERIFY(arrival.seen);
    QCOMPARE(arrival.opened, int(LIBUSB_SUCCESS));

    unsigned char request[] = {'p'};
    int moved = 0;
    const int wrote = libusb_bulk_transfer(arrival.handle, kWriteEp, request, 1, &moved, 1000);
    unsigned char record[100] = {};
    int got = 0;
    const int read =
        libusb_bulk_transfer(arrival.handle, kReadEp, record, sizeof record, &got, 1000);
    libusb_close(arrival.handle);
    libusb_exit(nullptr);
    QCOMPARE(wrote, int(LIBUSB_SUCCESS));
    QCOMPARE(moved, 1);
    QCOMPARE(read, int(LIBUSB_SUCCESS));
    QCOMPARE(got, kRecordSize);
    const QByteArray r(reinterpret_cast<const char*>(record), got);
    QCOMPARE(mismatch(r, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}), QByteArray());
    QFile log(qEnvironmentVariable("TRACKER_LOG"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("p"));
}

void TestTrackerUsb::scriptStepsShapeTheRecords() {
    // data/trackerusb/steps.txt: hold 2 at a = 1, ramp 4 to (5, 0, -8) with the button down, loop.
    const float a[] = {1, 1, 2, 3, 4, 5};
    const float c[] = {0, 0, -2, -4, -6, -8};
    const int button[] = {0, 0, 1, 1, 1, 1};
    Usb usb;
    QCOMPARE(usb.connected, 0);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(usb.request("p"), 1);
            const QByteArray r = usb.read();
            QCOMPARE(r.size(), kRecordSize);
            QCOMPARE(mismatch(r, {a[i], 0, c[i], 0, 0, 0, 0, 0, 0, button[i]}), QByteArray());
        }
    }
}

void TestTrackerUsb::roundTrip() {
    Usb usb;
    QCOMPARE(usb.connected, 0);
    std::vector<qint64> ns;
    QElapsedTimer clock;
    char buf[100];
    for (int i = 0; i < 100; ++i) {
        clock.start();
        QCOMPARE(usb.link.WriteTrkData("p", 1), 1);
        QCOMPARE(usb.link.ReadTrkData(buf, 100), kRecordSize);
        ns.push_back(clock.nsecsElapsed());
    }
    std::sort(ns.begin(), ns.end());
    const double median = double(ns[ns.size() / 2]) / 1e6;
    qInfo("request and record: median %.2f ms, slowest %.2f ms", median, double(ns.back()) / 1e6);
    // A sanity bound only; the tick that waits for it is 15 ms.
    QVERIFY2(median < 10, QByteArray::number(median));
}

// Run as an ordinary user against a device node that only root may open (ctest runs it through
// tests/unprivileged.sh with trackeremu --node-mode 0).
void TestTrackerUsb::refusedForLackOfRights() {
    QVERIFY2(geteuid() != 0, "run this as an ordinary user: root opens any node");
    TrackerLink link;
    for (int attempt = 0; attempt < 2; ++attempt) {
        StdCapture cap;
        // The result and the silence are those of a missing tracker; only the link knows more.
        QCOMPARE(link.UsbConnect(kVid, kPid, kWriteEp, kReadEp), -1);
        QCOMPARE(cap.out(), QByteArray());
        QCOMPARE(cap.err(), QByteArray());
        QCOMPARE(link.GetCnxType(), -1);
        QVERIFY(link.UsbAccessDenied());

        // The refused device is not the one asked for: nothing to tell.
        QCOMPARE(link.UsbConnect(kVid, kPid + 1, kWriteEp, kReadEp), -1);
        QVERIFY(!link.UsbAccessDenied());
    }
}

QTEST_GUILESS_MAIN(TestTrackerUsb)
#include "tst_trackerusb.moc"
