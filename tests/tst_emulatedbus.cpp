// tst_emulatedbus - the emulated tracker as a plain libusb client sees it: taken off the bus and
// put back however short the absence, every transfer answered across it, a run that ends once
// the tracker is gone for good, and memory that does not grow with each time off the bus.
#include "emulatorrun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray kSample = "1 2 3  4 5 6  7 8 9  0";

// What the emulator said about the bus, its time stamps left out.
QList<QByteArray> busEvents(const QByteArray& err) {
    QList<QByteArray> events;
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith("trackeremu: [") && line.contains("] tracker "))
            events << line.mid(line.indexOf("] ") + 2);
    return events;
}

// Resident memory of a process, in kB; -1 when it cannot be read.
long rssKb(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

class TestEmulatedBus : public QObject {
    Q_OBJECT

private slots:
    void unplugDownToZeroTakesTheDeviceOffAndBack_data();
    void unplugDownToZeroTakesTheDeviceOffAndBack();
    void stopAtEndAfterAnUnplugForGood_data();
    void stopAtEndAfterAnUnplugForGood();
    void memoryDoesNotGrowWithUnplugs();

private:
    QTemporaryDir m_dir;
};

void TestEmulatedBus::unplugDownToZeroTakesTheDeviceOffAndBack_data() {
    QTest::addColumn<QByteArray>("script");
    const QByteArray hold = "hold 5 " + kSample + "\n";
    QTest::newRow("unplug 0") << hold + "unplug 0\n" + hold;
    QTest::newRow("unplug -0") << hold + "unplug -0\n" + hold;
    QTest::newRow("unplug 0.0004") << hold + "unplug 0.0004\n" + hold;
    QTest::newRow("unplug 0 as the last step") << hold + "unplug 0\n";
}

void TestEmulatedBus::unplugDownToZeroTakesTheDeviceOffAndBack() {
    QFETCH(QByteArray, script);
    const QString path = m_dir.filePath("zero.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(script);
    f.close();
    // A libusb client polling through it: every transfer must come back (one left unanswered
    // hangs the client), and the device must be there to open again.
    const Result r = runEmulator({"--script", path, "--", USBPOLLER, "150"});
    QCOMPARE(r.status, 0);
    QCOMPARE(busEvents(r.err), (QList<QByteArray>{"tracker off the bus", "tracker on the bus"}));
    QVERIFY2(r.out.startsWith("opens 2 replies "), r.out);
    // Only the poll that met the unplug and those made while the device was away go unanswered.
    QVERIFY2(r.out.mid(16).trimmed().toInt() >= 140, r.out);
}

void TestEmulatedBus::stopAtEndAfterAnUnplugForGood_data() {
    QTest::addColumn<QString>("script"); // a path, or the script itself
    const QString hold = "hold 5 " + QString(kSample) + "\n";
    QTest::newRow("a final bare unplug") << hold + "unplug\n";
    QTest::newRow("a bare unplug before other steps") << hold + "unplug\n" + hold;
    QTest::newRow("the shipped faults example") << QString(TRACKEREMU_EXAMPLES "/faults.txt");
}

void TestEmulatedBus::stopAtEndAfterAnUnplugForGood() {
    QFETCH(QString, script);
    QString path = script;
    if (!QFile::exists(script)) {
        path = m_dir.filePath("gone.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(script.toLatin1());
    }
    // Left alone, the client would keep looking for the device for hours.
    const Result r = runEmulator({"--stop-at-end", "--script", path, "--", USBPOLLER, "1000000"});
    QCOMPARE(r.status, 0);
    QCOMPARE(busEvents(r.err), QList<QByteArray>{"tracker off the bus"});
    QCOMPARE(r.out, QByteArray()); // stopped, not run to its end
}

void TestEmulatedBus::memoryDoesNotGrowWithUnplugs() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: growth cannot be measured here");
#endif
    const QString path = m_dir.filePath("replugs.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("hold 2 " + kSample + "\nunplug 0.005\nloop\n");
    f.close();
    QProcess p;
    p.start(TRACKEREMU, {"--script", path, "--", USBPOLLER, "100000000"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    auto unplugsAtLeast = [&](int n) {
        for (int waited = 0; waited < 60000; waited += 20) {
            err += p.readAllStandardError();
            if (err.count("off the bus") >= n)
                return true;
            p.waitForReadyRead(20);
        }
        return false;
    };
    // Past the start-up, then a few hundred times off the bus and back.
    QVERIFY2(unplugsAtLeast(30), err.right(500));
    const int firstCount = err.count("off the bus");
    const long first = rssKb(p.processId());
    QVERIFY2(unplugsAtLeast(firstCount + 300), err.right(500));
    const int lastCount = err.count("off the bus");
    const long last = rssKb(p.processId());
    p.terminate();
    p.waitForFinished(10000);
    QVERIFY(first > 0 && last > 0);
    const double perUnplug = (last - first) * 1024.0 / (lastCount - firstCount);
    qInfo("resident memory %ld kB, then %ld kB after %d more unplugs: %.0f bytes each", first, last,
          lastCount - firstCount, perUnplug);
    QVERIFY2(perUnplug < 400, QByteArray::number(perUnplug));
}

QTEST_GUILESS_MAIN(TestEmulatedBus)
#include "tst_emulatedbus.moc"
