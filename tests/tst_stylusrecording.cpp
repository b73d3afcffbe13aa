// tst_stylusrecording - writing stylus scripts: every float and button word reads back to the
// same record bits, each read becomes the right step, and the recorder's file: what it holds,
// when it is written, and what happens when it cannot be: refused at open, or cut back to its
// last whole line.
#include "stdcapture.h"
#include "stylusscript.h"
#include "tracker/stylusrecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

float fromBits(quint32 bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

quint32 bitsOf(float f) {
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A full record with every float field set to one value, as a tracker would send it.
QByteArray recordOf(float value, qint32 button) {
    StylusSample s;
    for (int i = 0; i < 3; ++i)
        s.pos[i] = s.euler[i] = s.tip[i] = value;
    s.button = button;
    uint8_t record[StylusScript::kRecordSize];
    buildRecord(s, 0, 0, record);
    return QByteArray(reinterpret_cast<const char*>(record), sizeof record);
}

// The step written for a read of `bytes`, read back by the parser as the next reply's record.
bool replay(const QByteArray& bytes, QByteArray* line, QByteArray* record, std::string* error) {
    char text[kStepLineSize];
    const int n = writeStep(
        replyOfRead(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()), text);
    *line = QByteArray(text, n);
    StylusScript script;
    if (!script.parse(std::string(text, size_t(n)), "line", error))
        return false;
    const StylusReply reply = script.next();
    uint8_t out[StylusScript::kRecordSize];
    buildRecord(reply.sample, 0, 0, out);
    *record = QByteArray(reinterpret_cast<const char*>(out), reply.bytes);
    return true;
}

QByteArray readFile(const QByteArray& path) {
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> stepsIn(const QString& path) {
    QFile f(path);
    QList<QByteArray> steps;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                steps << line;
    return steps;
}

// A recorder writing r.txt in a folder of its own, which outlives it; each poll hands it a read
// of so many bytes of one record, as the link does.
struct Recording {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.txt");
    const QByteArray record;
    std::optional<StylusRecorder> recorder;

    explicit Recording(const QByteArray& fed = recordOf(1.0f, 0)) : record(fed) {}
    bool open() {
        std::string why;
        return recorder.emplace().open(path.toLocal8Bit().constData(), &why);
    }
    void poll(int bytes) { recorder->delivered(record.constData(), bytes); }
    // Ends the recording, as the program's end does.
    void close() { recorder.reset(); }
};

} // namespace

class TestStylusRecording : public QObject {
    Q_OBJECT

private slots:
    void awkwardFloatsReadBackExactly_data();
    void awkwardFloatsReadBackExactly();
    void anyFloatReadsBackExactly();
    void eachReadBecomesOneStep_data();
    void eachReadBecomesOneStep();
    void recorderKeepsEveryPollInOrder();
    void headerNamesTheInstalledEmulator();
    void headerIsSkippedOnReplay_data();
    void headerIsSkippedOnReplay();
    void recorderWritesAFewTimesASecond();
    void cutStopsTheRecording();
    void failedWriteIsReportedOnce();
    void openRefuses_data();
    void openRefuses();
    void writeOutNowKeepsTheBufferedLinesOnce();
    void openFailsWithTheReason();
    void longRecordingReplaysInBoundedMemory();
    void scriptChangedDuringReplayEndsIt();
};

void TestStylusRecording::awkwardFloatsReadBackExactly_data() {
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<qint32>("button");
    const struct {
        const char* name;
        float value;
        qint32 button;
    } rows[] = {{"zero", 0.0f, 0},
                {"negative zero", -0.0f, 1},
                {"a third", 1.0f / 3, -1},
                {"a scripted value", -0.9284767f, 2},
                {"the next float after 1", std::nextafter(1.0f, 2.0f), 0},
                {"2^24 + 2", 16777218.0f, 0},
                {"smallest normal", FLT_MIN, 0},
                {"largest subnormal", fromBits(0x007FFFFF), 0},
                {"smallest subnormal", FLT_TRUE_MIN, 0},
                {"negative subnormal", -fromBits(0x00012345), 0},
                {"largest float", FLT_MAX, INT32_MAX},
                {"most negative float", -FLT_MAX, INT32_MIN},
                {"infinity", std::numeric_limits<float>::infinity(), 1},
                {"negative infinity", -std::numeric_limits<float>::infinity(), 1}};
    for (const auto& r : rows)
        QTest::newRow(r.name) << bitsOf(r.value) << r.button;
    QTest::newRow("quiet NaN") << 0x7FC00000u << 0;
    QTest::newRow("negative quiet NaN") << 0xFFC00000u << 0;
    QTest::newRow("NaN with a payload") << 0x7FC12345u << 0;
    QTest::newRow("negative NaN, full payload") << 0xFFFFFFFFu << 0;
    // strtof makes every NaN quiet: these must not go through it.
    QTest::newRow("signalling NaN") << 0x7F800001u << 0;
    QTest::newRow("negative signalling NaN, full payload") << 0xFFBFFFFFu << 0;
    QTest::newRow("signalling NaN, top payload bit") << 0x7FA00000u << 0;
}

void TestStylusRecording::awkwardFloatsReadBackExactly() {
    QFETCH(quint32, bits);
    QFETCH(qint32, button);
    const QByteArray sent = recordOf(fromBits(bits), button);
    QByteArray line, record;
    std::string error;
    QVERIFY2(replay(sent, &line, &record, &error), (error + " in " + line.toStdString()).c_str());
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(record.toHex(), sent.toHex());
}

void TestStylusRecording::anyFloatReadsBackExactly() {
    // Random bit patterns: every exponent and mantissa, NaNs of both kinds included.
    QRandomGenerator random(1234);
    int tried = 0;
    while (tried < 50000) {
        const float value = fromBits(random.generate());
        ++tried;
        char text[kStepLineSize];
        StylusReply reply{StylusReply::Record, {}, StylusScript::kRecordSize};
        reply.sample.pos[0] = value;
        const int n = writeStep(reply, text);
        StylusScript script;
        std::string error;
        QVERIFY2(script.parse(std::string(text, size_t(n)), "line", &error), error.c_str());
        const quint32 got = bitsOf(script.next().sample.pos[0]);
        if (got != bitsOf(value))
            QFAIL(qPrintable(QString::asprintf("%08x written as '%s' reads back as %08x",
                                               bitsOf(value), text, got)));
    }
}

void TestStylusRecording::eachReadBecomesOneStep_data() {
    QTest::addColumn<int>("delivered");
    QTest::addColumn<QByteArray>("step");
    const QByteArray sample = "5 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1\n";
    QTest::newRow("a failed read") << -1 << QByteArray("noreply\n");
    QTest::newRow("nothing") << 0 << QByteArray("noreply\n");
    QTest::newRow("one byte") << 1 << QByteArray("short 1\n");
    QTest::newRow("one byte short of a record") << 71 << QByteArray("short 71\n");
    QTest::newRow("a record") << 72 << sample;
    QTest::newRow("a record and more") << 100 << sample;
}

void TestStylusRecording::eachReadBecomesOneStep() {
    QFETCH(int, delivered);
    QFETCH(QByteArray, step);
    StylusSample s{{5, 3, -2}, {0.1f, 0.2f, 0.3f}, {-0.928f, 0, 0.371f}, 1};
    uint8_t read[100] = {};
    buildRecord(s, 77, 0x82, read);
    char text[kStepLineSize];
    const int n = writeStep(replyOfRead(read, delivered), text);
    QCOMPARE(QByteArray(text, n), step);
}

void TestStylusRecording::recorderKeepsEveryPollInOrder() {
    Recording r(recordOf(2.5f, 1));
    QVERIFY(r.open());
    r.poll(72);
    r.poll(0);
    r.poll(30);
    r.recorder->unplugged();
    // While the tracker is away the polls reach nothing, and nothing is kept of them.
    r.poll(0);
    QTest::qSleep(120);
    r.recorder->back();
    r.poll(100);
    r.recorder->unplugged();
    r.poll(0);
    r.close(); // written out when it goes, still away
    const QList<QByteArray> steps = stepsIn(r.path);
    const QByteArray sample = "2.5 2.5 2.5  2.5 2.5 2.5  2.5 2.5 2.5  1";
    QCOMPARE(steps.size(), 6);
    QCOMPARE(steps.mid(0, 3), (QList<QByteArray>{sample, "noreply", "short 30"}));
    QVERIFY2(QRegularExpression("^unplug [0-9]+\\.[0-9]{3}$").match(steps[3]).hasMatch(),
             steps[3].constData());
    const double away = steps[3].mid(7).toDouble();
    QVERIFY2(away >= 0.12 && away < 5, steps[3].constData());
    QCOMPARE(steps.mid(4), (QList<QByteArray>{sample, "unplug"}));

    // And the emulator reads the file as a script of those steps.
    StylusScript script;
    std::string error;
    QVERIFY2(script.load(r.path.toStdString(), &error), error.c_str());
    const StylusReply::Kind kinds[] = {StylusReply::Record, StylusReply::None, StylusReply::Short};
    for (StylusReply::Kind kind : kinds)
        QCOMPARE(script.next().kind, kind);
    const StylusReply timed = script.next();
    QCOMPARE(timed.kind, StylusReply::Unplug);
    QCOMPARE(timed.awayMs, int(std::lround(away * 1000)));
    QCOMPARE(script.next().kind, StylusReply::Record);
    const StylusReply forGood = script.next();
    QCOMPARE(forGood.kind, StylusReply::Unplug);
    QCOMPARE(forGood.awayMs, -1);
    QVERIFY(script.finished());
}

void TestStylusRecording::headerNamesTheInstalledEmulator() {
    Recording r;
    QVERIFY(r.open());
    r.close();
    QCOMPARE(readFile(r.path.toLocal8Bit()),
             QByteArray("# quadscene stylus recording: one step a tick. Replay: "
                        "quadscene-trackeremu --stop-at-end --script FILE -- quadscene\n"));
}

void TestStylusRecording::headerIsSkippedOnReplay_data() {
    QTest::addColumn<QByteArray>("header");
    Recording r;
    QVERIFY(r.open());
    r.close();
    QTest::newRow("written now") << readFile(r.path.toLocal8Bit());
    // Recordings made before the header named the installed program still replay.
    QTest::newRow("naming trackeremu")
        << QByteArray("# quadscene stylus recording: one step a tick. "
                      "Replay: trackeremu --stop-at-end --script FILE -- quadscene\n");
}

void TestStylusRecording::headerIsSkippedOnReplay() {
    QFETCH(QByteArray, header);
    QTemporaryDir dir;
    const QString path = dir.filePath("old.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(header + "2.5 2.5 2.5  2.5 2.5 2.5  2.5 2.5 2.5  1\nnoreply\nshort 30\n");
    file.close();

    StylusScript script;
    std::string error;
    QVERIFY2(script.load(path.toStdString(), &error), error.c_str());
    const StylusReply first = script.next();
    QCOMPARE(first.kind, StylusReply::Record);
    QCOMPARE(first.sample.pos[0], 2.5f);
    QCOMPARE(first.sample.button, 1);
    QCOMPARE(script.next().kind, StylusReply::None);
    const StylusReply cut = script.next();
    QCOMPARE(cut.kind, StylusReply::Short);
    QCOMPARE(cut.bytes, 30);
}

void TestStylusRecording::recorderWritesAFewTimesASecond() {
    // A tick's worth of polls for 1.2 s: the file must grow in a few steps, not on every poll,
    // and lag the polls by at most the interval.
    Recording r;
    QVERIFY(r.open());
    QElapsedTimer clock;
    clock.start();
    int polls = 0, growths = 0;
    qint64 size = 0, lastGrowth = 0, longestWait = 0;
    while (clock.elapsed() < 1200) {
        r.poll(72);
        ++polls;
        const qint64 now = QFileInfo(r.path).size();
        if (now != size) {
            ++growths;
            size = now;
            longestWait = std::max(longestWait, clock.elapsed() - lastGrowth);
            lastGrowth = clock.elapsed();
        }
        QTest::qSleep(15);
    }
    qInfo("%d polls, %d writes in %.1f s", polls, growths, clock.elapsed() / 1000.0);
    QVERIFY2(growths >= 3 && growths <= 6, QByteArray::number(growths));
    // A loaded machine may sleep long; the writes still come with the first poll past 250 ms.
    QVERIFY2(longestWait < 250 + 200, QByteArray::number(longestWait));
    r.recorder->flush();
    QCOMPARE(stepsIn(r.path).size(), polls);
}

void TestStylusRecording::cutStopsTheRecording() {
    Recording r;
    QVERIFY(r.open());
    r.poll(72);
    r.poll(0);
    r.recorder->cutNow();
    r.poll(72);
    r.recorder->unplugged();
    r.close();
    QCOMPARE(stepsIn(r.path), (QList<QByteArray>{"1 1 1  1 1 1  1 1 1  0", "noreply"}));
}

void TestStylusRecording::failedWriteIsReportedOnce() {
    // A file-size limit makes the disk "full" part-way through a line, as a full disk does.
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("r.txt").toLocal8Bit();
    const QByteArray record = recordOf(1.0f, 0);
    const int lineSize = 23; // "1 1 1  1 1 1  1 1 1  0\n"
    rlimit saved;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    StdCapture capture;
    bool failed = false, open = true;
    {
        StylusRecorder recorder;
        std::string why;
        QVERIFY(recorder.open(path.constData(), &why));
        const qint64 header = QFileInfo(path).size();
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(header + 2 * lineSize + lineSize / 2);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
        for (int i = 0; i < 5; ++i)
            recorder.delivered(record.constData(), 72);
        recorder.flush();
        recorder.delivered(record.constData(), 72);
        recorder.flush();
        failed = recorder.failed();
        open = recorder.isOpen();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    capture.stop();
    QVERIFY(failed);
    QVERIFY(!open);
    QCOMPARE(capture.err(), "quadscene: writing the stylus recording " + path +
                                " failed: File too large; recording stops here\n");
    // The line cut by the limit is gone; the two before it are kept.
    QCOMPARE(stepsIn(QString::fromLocal8Bit(path)),
             (QList<QByteArray>{"1 1 1  1 1 1  1 1 1  0", "1 1 1  1 1 1  1 1 1  0"}));
    QVERIFY(readFile(path).endsWith('\n'));
}

void TestStylusRecording::openRefuses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("a full device") << "/dev/full" << QByteArray("No space left on device");
    QTest::newRow("a FIFO that nobody reads")
        << "fifo" << QByteArray("it is a FIFO that no program reads");
    QTest::newRow("a file another recorder holds")
        << "locked" << QByteArray("another program is recording into it");
}

void TestStylusRecording::openRefuses() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QByteArray path = kind.toLocal8Bit();
    StylusRecorder first;
    std::string why;
    QByteArray before;
    if (kind == "fifo") {
        path = dir.filePath("fifo").toLocal8Bit();
        QVERIFY(mkfifo(path.constData(), 0600) == 0);
    } else if (kind == "locked") {
        path = dir.filePath("r.txt").toLocal8Bit();
        QVERIFY(first.open(path.constData(), &why));
        first.delivered(recordOf(1.0f, 0).constData(), 72);
        first.flush();
        before = readFile(path);
    }
    QElapsedTimer clock;
    clock.start();
    StylusRecorder recorder;
    QVERIFY(!recorder.open(path.constData(), &why));
    QCOMPARE(QByteArray(why.c_str()), reason);
    QVERIFY(!recorder.isOpen());
    QVERIFY2(clock.elapsed() < 2000, "the open waited");
    // The refused recorder emptied nothing.
    if (kind == "locked")
        QCOMPARE(readFile(path), before);
}

void TestStylusRecording::writeOutNowKeepsTheBufferedLinesOnce() {
    Recording r;
    QVERIFY(r.open());
    for (int i = 0; i < 3; ++i)
        r.poll(i == 1 ? 0 : 72);
    QCOMPARE(stepsIn(r.path).size(), 0); // still buffered
    r.recorder->writeOutNow();
    QCOMPARE(stepsIn(r.path).size(), 3);
    // The program ends at once after this; should it not, nothing is written twice.
    r.poll(72);
    r.close();
    QCOMPARE(stepsIn(r.path),
             (QList<QByteArray>{"1 1 1  1 1 1  1 1 1  0", "noreply", "1 1 1  1 1 1  1 1 1  0"}));
}

void TestStylusRecording::openFailsWithTheReason() {
    QTemporaryDir dir;
    StylusRecorder recorder;
    std::string why;
    QVERIFY(!recorder.open(dir.filePath("missing/r.txt").toLocal8Bit().constData(), &why));
    QCOMPARE(QByteArray(why.c_str()), QByteArray("No such file or directory"));
    QVERIFY(!recorder.isOpen());
    // Nothing is delivered into a recorder that has no file.
    recorder.delivered("", 0);
    recorder.flush();
}

namespace {

// Step i of a generated recording: mostly samples that differ in every field, now and then a
// time-out or a short read, as a long session has them.
StylusReply generatedStep(int i) {
    if (i % 97 == 0)
        return {StylusReply::None, StylusScript::neutral(), 0};
    if (i % 251 == 0)
        return {StylusReply::Short, StylusScript::neutral(), i % 72};
    StylusSample s{{i * 0.001f, -float(i), 1.0f / float(i + 1)},
                   {float(i % 360), 0.5f, -0.25f},
                   {std::sin(float(i)), std::cos(float(i)), 0.33333f},
                   i % 3};
    return {StylusReply::Record, s, StylusScript::kRecordSize};
}

// What a reply carries that a step decides: a record's bytes, or how much of one is sent.
QByteArray recordBytes(const StylusReply& r) {
    if (r.kind != StylusReply::Record)
        return QByteArray::number(r.bytes);
    uint8_t bytes[StylusScript::kRecordSize];
    buildRecord(r.sample, 0, 0, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), r.bytes);
}

// The most memory this process has held since the last reset, in kB; -1 when it cannot be told.
long peakKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool resetPeak() {
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

void TestStylusRecording::longRecordingReplaysInBoundedMemory() {
    // Some 8 MB, written as the recorder writes, ending in a loop back to the first step.
    QTemporaryDir dir;
    const QString path = dir.filePath("long.txt");
    const int steps = 120000;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        char line[kStepLineSize];
        for (int i = 0; i < steps; ++i)
            f.write(line, writeStep(generatedStep(i), line));
        f.write("loop\n");
    }
    QVERIFY2(QFileInfo(path).size() > 6 * 1024 * 1024, QByteArray::number(QFileInfo(path).size()));
    const bool peakKnown = resetPeak();
    const long before = peakKb();

    StylusScript script;
    std::string error;
    QVERIFY2(script.load(path.toStdString(), &error), error.c_str());
    QVERIFY(!script.unplugs());
    for (int i = 0; i < steps + 3; ++i) {
        const StylusReply want = generatedStep(i % steps);
        const StylusReply got = script.next();
        if (got.kind != want.kind || recordBytes(got) != recordBytes(want))
            QFAIL(qPrintable(QString("step %1 differs").arg(i)));
    }
    QVERIFY(!script.finished());

    if (!peakKnown || before < 0)
        QSKIP("the peak memory of this process cannot be reset (/proc/self/clear_refs)");
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: the peak says nothing here");
#endif
    const long grown = peakKb() - before;
    qInfo("peak memory grew by %ld kB while loading and replaying a %lld-byte script", grown,
          QFileInfo(path).size());
    QVERIFY2(grown < 1024, QByteArray::number(qlonglong(grown)));
}

void TestStylusRecording::scriptChangedDuringReplayEndsIt() {
    // Past what one read takes in, a line is spoilt in place after the script was checked.
    QTemporaryDir dir;
    const QString path = dir.filePath("changed.txt");
    const int lines = 4000, spoilt = 3990;
    qint64 spoiltAt = 0;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 1; i <= lines; ++i) {
            if (i == spoilt)
                spoiltAt = f.pos();
            f.write(QByteArray::number(i) + " 0 0  0 0 0  0 0 0  0\n");
        }
    }
    StylusScript script;
    std::string error;
    QVERIFY2(script.load(path.toStdString(), &error), error.c_str());
    QStringList told;
    script.onLateError([&](const std::string& why) { told << QString::fromStdString(why); });
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(spoiltAt));
        f.write("x");
    }
    for (int i = 1; i < spoilt - 1; ++i)
        QCOMPARE(script.next().sample.pos[0], float(i));
    QVERIFY(told.isEmpty());
    QVERIFY(!script.finished());
    // The line after a step is read as that step is served.
    QCOMPARE(script.next().sample.pos[0], float(spoilt - 1));
    QCOMPARE(told, QStringList{path + ":" + QString::number(spoilt) + ": unknown step 'x990'"});
    QVERIFY(script.finished());
    // The replay ends there: the last good sample repeats.
    QCOMPARE(script.next().sample.pos[0], float(spoilt - 1));
}

QTEST_GUILESS_MAIN(TestStylusRecording)
#include "tst_stylusrecording.moc"
