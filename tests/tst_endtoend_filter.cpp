// tst_endtoend_filter - the real quadscene program with its stylus filter, against the emulated
// tracker: a noisy still stylus and a steady move, filtered and not; no filter as before; ticks
// without a record and the tracker's return; a recording replayed with and without the filter.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_filter
// FUNCTION.
#include "endtoend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using Carry = QList<QVector<double>>; // the carry lines, x y z

const char kAimed[] = "0 0 0  -0.928 0 0.371"; // the triples of a stylus aimed at the quadcopter

// A stylus aimed at the quadcopter for a second, then pressed: held still with noise of sigma
// 0.05 on each axis for kStill records, moving at 20 units a second (0.3 a 15 ms tick) along A
// for kMove, then held where it stopped, without noise, for kRest, and let go.
const int kStill = 300, kSettle = 100, kMove = 100, kRest = 100;
const double kSigma = 0.05, kStep = 0.3;

QByteArray stillThenMove() {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, kSigma);
    QByteArray s = QByteArray("hold 66  5 3 -2  ") + kAimed + "  0\n";
    const auto sample = [&](double a, double b, double c, int button) {
        s += QString::asprintf("%.7f %.7f %.7f  %s  %d\n", a, b, c, kAimed, button).toLatin1();
    };
    for (int k = 0; k < kStill; ++k)
        sample(5 + noise(random), 3 + noise(random), -2 + noise(random), 1);
    for (int k = 1; k <= kMove; ++k)
        sample(5 + k * kStep + noise(random), 3 + noise(random), -2 + noise(random), 1);
    for (int k = 0; k < kRest; ++k)
        sample(5 + kMove * kStep, 3, -2, 1);
    sample(5 + kMove * kStep, 3, -2, 0);
    return s;
}

struct Run {
    int status = -1;
    QByteArray out, err;
    Carry carry;
};

Carry carryOf(const QByteArray& out) {
    Carry carry;
    // Said at the start and again whenever the tracker comes back.
    const QByteArray text = QByteArray(out).replace("Conectado", "");
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 3)
            continue;
        carry << QVector<double>{words[0].toDouble(), words[1].toDouble(), words[2].toDouble()};
    }
    return carry;
}

// quadscene under the emulated tracker until the script runs out; `configHome` holds its
// settings file, when given.
Run runScript(const QString& script, const QStringList& options,
              const QString& configHome = QString()) {
    QProcess p;
    if (!configHome.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        p.setProcessEnvironment(env);
    }
    // Line-buffered: the emulator ends the program with a signal when the script runs out.
    p.start(TRACKEREMU,
            QStringList{"--stop-at-end", "--script", script, "--", "stdbuf", "-oL", QUADSCENE} +
                options);
    Run r;
    if (!p.waitForFinished(6 * kTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not end: " + p.readAllStandardError();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.carry = carryOf(r.out);
    return r;
}

// The frames of quadscene's GL calls, traced by apitrace while it runs under the emulated
// tracker until the script runs out: each frame's calls up to its swap, without call numbers and
// addresses, which differ from run to run. A frame painted again unchanged (an expose) counts
// once; the propellers turn every tick, so every tick's frame differs from the last.
QList<QByteArray> tracedFrames(const QString& script, const QStringList& options,
                               const QString& trace) {
    QProcess p;
    p.start(TRACKEREMU, QStringList{"--stop-at-end", "--script", script, "--", "apitrace", "trace",
                                    "-o", trace, QUADSCENE} +
                            options);
    if (!p.waitForFinished(6 * kTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    QProcess dump;
    dump.start("apitrace", {"dump", "--color=never", trace});
    if (!dump.waitForFinished(6 * kTimeoutMs))
        return {};
    const QRegularExpression number("^\\d+ "), address("0x[0-9a-f]+");
    QList<QByteArray> frames;
    QString frame;
    for (const QByteArray& line : dump.readAllStandardOutput().split('\n')) {
        QString call = QString::fromLatin1(line).remove(number).replace(address, "0x");
        frame += call + '\n';
        if (call.startsWith("glXSwapBuffers(")) {
            if (frames.isEmpty() || frames.last() != frame.toLatin1())
                frames << frame.toLatin1();
            frame.clear();
        }
    }
    return frames;
}

bool writeFile(const QString& path, const QByteArray& contents) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size();
}

double spread(const Carry& c, int from, int to) {
    double total = 0;
    for (int axis = 0; axis < 3; ++axis) {
        double mean = 0, square = 0;
        for (int k = from; k < to; ++k)
            mean += c[k][axis];
        mean /= to - from;
        for (int k = from; k < to; ++k)
            square += (c[k][axis] - mean) * (c[k][axis] - mean);
        total += square / (to - from);
    }
    return std::sqrt(total);
}

} // namespace

class TestEndToEndFilter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stillStylusSmoothedAndMoveFollowed_data();
    void stillStylusSmoothedAndMoveFollowed();
    void withoutAFilterAsBefore_data();
    void withoutAFilterAsBefore();
    void withoutAFilterTheSameGlCalls();
    void ticksWithoutARecordAndTheTrackersReturn();
    void recordingKeepsTheRawRecords();

private:
    QTemporaryDir m_dir;
};

void TestEndToEndFilter::initTestCase() {
    checkEndToEndSetting();
    QVERIFY(m_dir.isValid());
}

void TestEndToEndFilter::stillStylusSmoothedAndMoveFollowed_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("settings"); // the settings file
    QTest::newRow("--filter one-euro") << QStringList{"--filter", "one-euro"} << QByteArray();
    QTest::newRow("filter=one-euro in the settings file")
        << QStringList() << QByteArray("filter=one-euro\n");
}

void TestEndToEndFilter::stillStylusSmoothedAndMoveFollowed() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, settings);
    const QString script = m_dir.filePath("still-then-move.txt");
    QVERIFY(writeFile(script, stillThenMove()));
    QString configHome;
    if (!settings.isEmpty()) {
        configHome = m_dir.filePath("config");
        QVERIFY(QDir().mkpath(configHome + "/quadscene"));
        QVERIFY(writeFile(configHome + "/quadscene/quadscene.ini", settings));
    }
    const Run raw = runScript(script, {});
    const Run filtered = runScript(script, options, configHome);
    QCOMPARE(raw.status, 0);
    QCOMPARE(filtered.status, 0);
    QCOMPARE(programLines(filtered.err), QList<QByteArray>());
    // A line for each pressed record and the release, in both runs.
    const int lines = kStill + kMove + kRest + 1;
    QCOMPARE(raw.carry.size(), lines);
    QCOMPARE(filtered.carry.size(), lines);
    // Grabbed where it is, filtered or not.
    QCOMPARE(filtered.carry.first(), (QVector<double>{0, 10, 0}));
    QCOMPARE(raw.carry.first(), (QVector<double>{0, 10, 0}));

    // Still: the unfiltered carry shivers by 0.2 * 0.05 * sqrt(3); the filtered one far less.
    const double rawSpread = spread(raw.carry, kSettle, kStill);
    QVERIFY2(rawSpread > 0.012 && rawSpread < 0.022, qPrintable(QString::number(rawSpread)));
    const double ratio = spread(filtered.carry, kSettle, kStill) / rawSpread;
    // bench_filter gives the figure (0.16); the room above it is for a loaded machine's longer
    // ticks, which smooth less.
    QVERIFY2(ratio < 0.25, qPrintable(QString("spread %1 of the unfiltered").arg(ratio)));

    // On the move, the filtered carry is a tick or two behind the unfiltered one, never ahead.
    double behind = 0;
    const int from = kStill + 40, to = kStill + kMove;
    for (int k = from; k < to; ++k)
        behind += raw.carry[k][0] - filtered.carry[k][0];
    const double lag = behind / (to - from) / (0.2 * kStep);
    QVERIFY2(lag > 0.3 && lag < 2.5, qPrintable(QString("%1 ticks behind").arg(lag)));

    // Held where it stopped, it comes to rest where the unfiltered carry is.
    const QVector<double> end = raw.carry[lines - 2], got = filtered.carry[lines - 2];
    for (int axis = 0; axis < 3; ++axis)
        QVERIFY2(std::fabs(got[axis] - end[axis]) < 0.01,
                 qPrintable(carryLine(got[0], got[1], got[2]) + " at rest, unfiltered " +
                            carryLine(end[0], end[1], end[2])));
}

void TestEndToEndFilter::withoutAFilterAsBefore_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("settings");
    QTest::newRow("--filter none") << QStringList{"--filter", "none"} << QByteArray();
    QTest::newRow("the filter's numbers without the filter")
        << QStringList{"--filter-min-cutoff", "0.01", "--filter-beta", "0"} << QByteArray();
    QTest::newRow("--filter none over filter=one-euro")
        << QStringList{"--filter=none"} << QByteArray("filter=one-euro\nfilter-beta=0\n");
    QTest::newRow("filter=none in the settings file")
        << QStringList() << QByteArray("filter=none\nfilter-d-cutoff=5\n");
}

// The carry lines of data/endtoend/grab.txt, exactly as without any filter option.
void TestEndToEndFilter::withoutAFilterAsBefore() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, settings);
    QString configHome;
    if (!settings.isEmpty()) {
        configHome = m_dir.filePath("config");
        QVERIFY(QDir().mkpath(configHome + "/quadscene"));
        QVERIFY(writeFile(configHome + "/quadscene/quadscene.ini", settings));
    }
    const Run r = runScript(TEST_DATA "/grab.txt", options, configHome);
    QCOMPARE(r.status, 0);
    QCOMPARE(programLines(r.err), QList<QByteArray>());
    const Carry expected = {{0, 10, 0},   {0.4, 10, 0}, {0.8, 10, 0}, {1.6, 10, 0},
                            {1.6, 10, 1}, {1.6, 10, 2}, {1.6, 11, 2}, {1.6, 9, 2},
                            {1.6, 9, 2},  {1.6, 9, 2},  {1.6, 9, 2},  {2, 11, 2}};
    QCOMPARE(r.out, "Conectado" + carried(expected));
}

// The GL calls of a session with --filter none are those of the same session without it, frame
// for frame, from the first frame both runs drew to the last. The window may come up a tick
// sooner or later in either run, so the two are lined up first.
void TestEndToEndFilter::withoutAFilterTheSameGlCalls() {
    const QList<QByteArray> plain =
        tracedFrames(TEST_DATA "/grab.txt", {}, m_dir.filePath("plain.trace"));
    const QList<QByteArray> none =
        tracedFrames(TEST_DATA "/grab.txt", {"--filter", "none"}, m_dir.filePath("none.trace"));
    // grab.txt runs 139 records; the last frame may be cut short by the end.
    QVERIFY2(plain.size() > 120 && none.size() > 120,
             qPrintable(QString("%1 and %2 frames").arg(plain.size()).arg(none.size())));
    int shift = -1;
    for (int d = 0; d < 20 && shift < 0; ++d) {
        if (plain.indexOf(none[d]) >= 0)
            shift = plain.indexOf(none[d]) - d;
    }
    QVERIFY2(shift > -20, "no frame of the one run is in the other");
    int compared = 0;
    for (int i = std::max(0, -shift); i + 1 < none.size() && i + shift + 1 < plain.size(); ++i) {
        QVERIFY2(none[i] == plain[i + shift], qPrintable(QString("frame %1 differs").arg(i)));
        ++compared;
    }
    QVERIFY2(compared > 100, qPrintable(QString("%1 frames compared").arg(compared)));
}

// A still stylus through time-outs, a short reply and a record whose position is not a number:
// the filtered carry stays exactly where it is, and the move after them is followed. The
// tracker's return starts the filter afresh: the fresh grab is where the stylus is.
void TestEndToEndFilter::ticksWithoutARecordAndTheTrackersReturn() {
    const QByteArray script = QByteArray(R"(hold 20  5 3 -2  AIM  0
5 3 -2  AIM  1              # grabbed at (0, 10, 0)
hold 10  5 3 -2  AIM  1
noreply 3
short 10
nan 3 -2  AIM  1            # dropped while carrying
hold 10  5 3 -2  AIM  1
ramp 10  15 3 -2  AIM  1    # to x 2
hold 150  15 3 -2  AIM  1
15 3 -2  AIM  0             # let go at (2, 10, 0)
unplug 0.5
5 3 -2  AIM  1              # grabbed again at once
hold 30  5 3 -2  AIM  1
hold 150  7 3 -2  AIM  1    # to x 0.4
7 3 -2  AIM  0
)")
                                  .replace("AIM", kAimed);
    const QString path = m_dir.filePath("gaps.txt");
    QVERIFY(writeFile(path, script));
    const Run r = runScript(path, {"--filter", "one-euro"});
    QCOMPARE(r.status, 0);
    const QList<QByteArray> said = programLines(r.err);
    QCOMPARE(said.first(), kLost);
    QCOMPARE(said.count(kLost), 1);
    QCOMPARE(r.out.count("Conectado"), 2);
    QVERIFY2(!r.out.contains("nan"), r.out.constData());
    // 11 still, 10 + 10 + 150 + 1 after the dropped record; 1 + 30 + 150 + 1 after the return.
    QCOMPARE(r.carry.size(), 11 + 171 + 182);
    for (int k = 0; k < 21; ++k)
        QCOMPARE(carryLine(r.carry[k][0], r.carry[k][1], r.carry[k][2]), carryLine(0, 10, 0));
    // Followed up to x 2 and settled there, without overshooting.
    for (int k = 21; k < 182; ++k)
        QVERIFY2(r.carry[k][0] >= 0 && r.carry[k][0] <= 2, qPrintable(QString::number(k)));
    QVERIFY2(std::fabs(r.carry[181][0] - 2) < 0.01, qPrintable(QString::number(r.carry[181][0])));
    // After the return, the filter knows nothing of where the stylus was: grabbed at once, the
    // quadcopter stays at (0, 10, 0) while the stylus rests, then is carried to x 0.4.
    for (int k = 182; k < 213; ++k)
        QCOMPARE(carryLine(r.carry[k][0], r.carry[k][1], r.carry[k][2]), carryLine(0, 10, 0));
    for (int k = 182; k < r.carry.size(); ++k)
        QVERIFY2(r.carry[k][0] >= 0 && r.carry[k][0] <= 0.4, qPrintable(QString::number(k)));
    QVERIFY2(std::fabs(r.carry.last()[0] - 0.4) < 0.01,
             qPrintable(QString::number(r.carry.last()[0])));
}

// A session recorded with the filter on keeps what the tracker sent: the same recording as
// without it, which replays as the unfiltered session did, or filtered again.
void TestEndToEndFilter::recordingKeepsTheRawRecords() {
    const QString script = m_dir.filePath("still-then-move.txt");
    QVERIFY(writeFile(script, stillThenMove()));
    const QString filteredRecording = m_dir.filePath("filtered.rec");
    const QString rawRecording = m_dir.filePath("raw.rec");
    const Run recordedFiltered =
        runScript(script, {"--filter", "one-euro", "--record-stylus", filteredRecording});
    const Run recordedRaw = runScript(script, {"--record-stylus", rawRecording});
    QCOMPARE(recordedFiltered.status, 0);
    QCOMPARE(recordedRaw.status, 0);
    const QList<QByteArray> steps = recordedSteps(readAll(filteredRecording));
    QVERIFY2(steps.size() >= kStill + kMove + kRest, QByteArray::number(steps.size()));
    QCOMPARE(steps, recordedSteps(readAll(rawRecording)));

    const Run replayed = runScript(filteredRecording, {});
    QCOMPARE(replayed.status, 0);
    QCOMPARE(replayed.out, recordedRaw.out);
    const Run replayedFiltered = runScript(filteredRecording, {"--filter", "one-euro"});
    QCOMPARE(replayedFiltered.status, 0);
    QCOMPARE(replayedFiltered.carry.size(), replayed.carry.size());
    const double ratio =
        spread(replayedFiltered.carry, kSettle, kStill) / spread(replayed.carry, kSettle, kStill);
    QVERIFY2(ratio < 0.25, qPrintable(QString::number(ratio)));
}

QTEST_MAIN(TestEndToEndFilter)
#include "tst_endtoend_filter.moc"
