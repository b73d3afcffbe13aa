// tst_tracking - the tracker set-up at start and the poll on every tick: decoding, pointing,
// grabbing, carrying, releasing, and the records that must be ignored.
//
// Each function expects its own emulated tracker (see tests/CMakeLists.txt): run one function
// per process, as `trackeremu --script tests/data/tracking/X.txt -- tst_tracking function`.
#include "countingnew.h"
#include "sceneprobe.h"
#include "stdcapture.h"
#include "tracker/stylusrecorder.h"
#include "tracker/trackerlink.h"
#include "trackersetup.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// The ray from (10, 10, 25) aimed at the start position (0, 10, 0), as the scripts send it.
const XYZ kAimed = {-0.3713907, 0, -0.9284767};
const XYZ kUp = {0, 1, 0};

// A scene view whose timer is stopped at once, so that only the test's ticks poll.
struct Scene {
    SceneProbe view;
    Scene() { view.stop(); }
};

// Ray directions come from floats; compare them as such.
bool sameDir(const XYZ& got, const XYZ& want) {
    return float(got.x) == float(want.x) && float(got.y) == float(want.y) &&
           float(got.z) == float(want.z);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One tracker record as a read delivers it: the stylus position at 8, the triples at 20 and
// 32, the button word at 68, little-endian.
struct Record {
    float pos[3], euler[3], tip[3];
    qint32 button;
    QByteArray bytes() const {
        QByteArray r(72, '\0');
        auto put = [&r](int at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                r[at + i] = char(v >> (8 * i));
        };
        auto putFloat = [&put](int at, float f) {
            quint32 v;
            std::memcpy(&v, &f, sizeof v);
            put(at, v);
        };
        for (int i = 0; i < 3; ++i) {
            putFloat(8 + 4 * i, pos[i]);
            putFloat(20 + 4 * i, euler[i]);
            putFloat(32 + 4 * i, tip[i]);
        }
        put(68, quint32(button));
        return r;
    }
};

// Tip triples: one that aims the ray at the start position, one that points it straight up.
const float kTipAimed[3] = {-0.9284767f, 0, 0.3713907f};

void feed(SceneProbe& view, const Record& record) {
    const QByteArray b = record.bytes();
    view.decodificaRegistro(reinterpret_cast<const unsigned char*>(b.constData()), b.size());
}

// As a poll hands it over: the record and the time its read ended.
void feedAt(SceneProbe& view, const Record& record, double seconds) {
    const QByteArray b = record.bytes();
    view.decodificaRegistro(reinterpret_cast<const unsigned char*>(b.constData()), b.size(),
                            seconds);
}

} // namespace

Q_DECLARE_METATYPE(StylusFilterSettings)

class TestTracking : public QObject {
    Q_OBJECT

private slots:
    void setupCommands();
    void axisRule();
    void pressOnTheQuadcopterGrabsAndCarries();
    void pressesThatMustNotGrab();
    void buttonWordsOtherThanZeroAndOne();
    void collidingCarryIsUndoneAndGoesOn();
    void recordsToIgnore();
    void unplugEndsTheCarryAndPlugBackSetsUp();
    void onlyTheFloatsATickUsesMustBeFinite_data();
    void onlyTheFloatsATickUsesMustBeFinite();
    void hugeRayDoesNotGrab();
    void carryAcrossTheFloatRangeIsIgnored();
    void withoutTracker();
    void trackerThatMayNotBeOpened();
    void linkNotCreated();
    void seatOfNoneLeavesATrackerAlone();
    void filteredStylusAimsGrabsAndCarries_data();
    void filteredStylusAimsGrabsAndCarries();
    void ticksAllocateNothing();
    void recordingTicksAllocateNothing();
};

void TestTracking::setupCommands() {
    StdCapture capture;
    Scene s;
    QCOMPARE(capture.out(), QByteArray("Conectado"));
    QVERIFY(s.view.ptracker);
    QCOMPARE(s.view.ptracker->GetCnxType(), 0);
    QCOMPARE(QByteArray(s.view.command), QByteArray("a1,0,0,0,20,0,0,0,20,0\r"));
    for (int i = 23; i < 100; ++i)
        QCOMPARE(s.view.command[i], '\0');

    QFile log(qEnvironmentVariable("TRACKER_LOG"));
    QVERIFY2(log.open(QIODevice::ReadOnly), "run this under trackeremu --log with TRACKER_LOG");
    const QByteArray expected = trackerSetUpBytes();
    QCOMPARE(log.readAll(), expected);

    s.view.sondeaTracker();
    s.view.sondeaTracker();
    log.seek(0);
    QCOMPARE(log.readAll(), expected + "pp");
}

void TestTracking::axisRule() {
    Scene s;
    struct Row {
        float e[3], t[3];
    };
    // Each triple (a, b, c) is stored as (a, -c, b); the ray points along (-T3, T2, T1).
    const Row rows[] = {{{4, 5, 6}, {7, 8, 9}}, {{0.5f, -0.75f, 2}, {-0.1f, 0.2f, -0.3f}}};
    for (const Row& row : rows) {
        s.view.sondeaTracker();
        QCOMPARE(s.view.angsEuler[0], row.e[0]);
        QCOMPARE(s.view.angsEuler[1], -row.e[2]);
        QCOMPARE(s.view.angsEuler[2], row.e[1]);
        QCOMPARE(s.view.angsTrk[0], row.t[0]);
        QCOMPARE(s.view.angsTrk[1], -row.t[2]);
        QCOMPARE(s.view.angsTrk[2], row.t[1]);
        QCOMPARE(s.view.rayo.dir.x, double(-row.t[2]));
        QCOMPARE(s.view.rayo.dir.y, double(row.t[1]));
        QCOMPARE(s.view.rayo.dir.z, double(row.t[0]));
        // The ray's origin never follows the stylus.
        QCOMPARE(s.view.rayo.p0.x, 10.0);
        QCOMPARE(s.view.rayo.p0.y, 10.0);
        QCOMPARE(s.view.rayo.p0.z, 25.0);
        QCOMPARE(s.view.click, 0);
        QVERIFY(!s.view.control);
    }
}

void TestTracking::pressOnTheQuadcopterGrabsAndCarries() {
    Scene s;
    // Off the start position, but still on the aimed ray's line.
    s.view.p = {2, 10, 0};
    s.view.esf_cuad.centro = s.view.p;

    StdCapture capture;
    s.view.timerDone(); // aim
    QVERIFY(sameDir(s.view.rayo.dir, kAimed));
    QVERIFY(!s.view.control);
    QCOMPARE(position(s.view), QByteArray("(2, 10, 0)"));

    // The press record points the ray away, but the grab tests the ray the last tick aimed,
    // and on the grab tick the ray holds still.
    s.view.timerDone(); // press: the grab puts it at the start position
    QVERIFY(s.view.control);
    QVERIFY(sameDir(s.view.rayo.dir, kAimed));
    QCOMPARE(s.view.click, 1);
    QCOMPARE(s.view.referencia.x, 3.0);
    QCOMPARE(s.view.referencia.y, -5.0);
    QCOMPARE(s.view.referencia.z, 4.0);
    QCOMPARE(position(s.view), QByteArray("(0, 10, 0)"));

    const char* carried[] = {"(1, 10, 0)", "(0, 10, 1)", "(0, 9, 0)"};
    for (const char* where : carried) {
        s.view.timerDone();
        QCOMPARE(position(s.view), QByteArray(where));
        QVERIFY(s.view.control);
        // The record's ray triple changed, but the ray holds still while carrying.
        QVERIFY(sameDir(s.view.rayo.dir, kAimed));
    }

    s.view.timerDone(); // release: this tick still carries
    QVERIFY(!s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    QVERIFY(sameDir(s.view.rayo.dir, kAimed));

    s.view.timerDone(); // pointing again
    QVERIFY(sameDir(s.view.rayo.dir, kUp));
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));

    QCOMPARE(capture.out(), QByteArray("0.000000   10.000000   0.000000   \n\n"
                                       "1.000000   10.000000   0.000000   \n\n"
                                       "0.000000   10.000000   1.000000   \n\n"
                                       "0.000000   9.000000   0.000000   \n\n"
                                       "1.000000   10.000000   0.000000   \n\n"));
}

void TestTracking::pressesThatMustNotGrab() {
    Scene s;
    StdCapture capture;
    const struct {
        const char* what;
        bool held;
        XYZ dir;
    } ticks[] = {
        {"away, button up", false, kUp},
        {"press while away", false, kUp},
        {"swept on with the button held", false, kAimed},
        {"still held on it", false, kAimed},
        {"let go on it", false, kAimed},
        {"a fresh press on it", true, kAimed},
    };
    for (const auto& t : ticks) {
        s.view.timerDone();
        QVERIFY2(s.view.control == t.held, t.what);
        QVERIFY2(sameDir(s.view.rayo.dir, t.dir), t.what);
    }
    QCOMPARE(capture.out(), QByteArray("0.000000   10.000000   0.000000   \n\n"));
}

void TestTracking::buttonWordsOtherThanZeroAndOne() {
    Scene s;
    StdCapture capture;
    const struct {
        int click;
        bool held;
    } ticks[] = {{0, false}, {2, false}, {1, false}, {0, false}, {1, true}, {2, true}, {0, false}};
    int tick = 0;
    for (const auto& t : ticks) {
        s.view.timerDone();
        const QByteArray at = "tick " + QByteArray::number(++tick);
        QVERIFY2(s.view.click == t.click, at);
        QVERIFY2(s.view.control == t.held, at);
    }
    // Carried on the grab, the word-2 tick and the release tick.
    QCOMPARE(capture.out().count('\n'), 6);
}

void TestTracking::collidingCarryIsUndoneAndGoesOn() {
    Scene s;
    StdCapture capture;
    const char* expected[] = {"(0, 10, 0)", "(0, 10, 0)", "(1, 10, 0)", "(1, 10, 0)", "(2, 10, 0)"};
    for (const char* where : expected) {
        s.view.timerDone();
        QCOMPARE(position(s.view), QByteArray(where));
        // The proposal outside the world never becomes the committed position.
        s.view.esf_cuad.centro = s.view.p;
        QVERIFY2(!s.view.colisionMundo(), position(s.view));
    }
    QVERIFY(s.view.control);
    // The rejected proposal is still announced; the check comes after the poll.
    QVERIFY(capture.out().contains("14.000000   10.000000   0.000000   \n\n"));
}

void TestTracking::recordsToIgnore() {
    Scene s;
    StdCapture capture;
    struct Snapshot {
        int click;
        bool control;
        XYZ dir, p;
        float trk[3];
        bool operator==(const Snapshot& o) const {
            return click == o.click && control == o.control && sameDir(dir, o.dir) &&
                   p.x == o.p.x && p.y == o.p.y && p.z == o.p.z && trk[0] == o.trk[0] &&
                   trk[1] == o.trk[1] && trk[2] == o.trk[2];
        }
    };
    auto snapshot = [&s] {
        return Snapshot{s.view.click,
                        s.view.control,
                        s.view.rayo.dir,
                        s.view.p,
                        {s.view.angsTrk[0], s.view.angsTrk[1], s.view.angsTrk[2]}};
    };

    s.view.timerDone(); // 1: aim
    const Snapshot aimed = snapshot();
    QVERIFY(sameDir(aimed.dir, kAimed));
    const char* pointingFaults[] = {"time-out", "short record", "NaN ray", "infinite press"};
    for (const char* fault : pointingFaults) {
        s.view.timerDone();
        QVERIFY2(snapshot() == aimed, fault);
    }
    QVERIFY(!s.view.control);

    s.view.timerDone(); // 6: grab
    QVERIFY(s.view.control);
    const Snapshot held = snapshot();
    const char* carryingFaults[] = {"NaN position with a release", "time-out"};
    for (const char* fault : carryingFaults) {
        s.view.timerDone();
        QVERIFY2(snapshot() == held, fault);
        QVERIFY(std::isfinite(s.view.referencia.x));
    }

    s.view.timerDone(); // 9: release
    QVERIFY(!s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    QCOMPARE(capture.out(), QByteArray("0.000000   10.000000   0.000000   \n\n"
                                       "1.000000   10.000000   0.000000   \n\n"));
}

void TestTracking::unplugEndsTheCarryAndPlugBackSetsUp() {
    const QByteArray kLost = "quadscene: tracker lost; waiting for it to come back\n";
    const QByteArray kGrabbed = "0.000000   10.000000   0.000000   \n\n";
    QFile log(qEnvironmentVariable("TRACKER_LOG"));
    QVERIFY2(log.open(QIODevice::ReadOnly), "run this under trackeremu --log with TRACKER_LOG");
    auto commands = [&log] {
        log.seek(0);
        return log.readAll();
    };

    StdCapture capture;
    ShowOutOnFailure show{capture};
    Scene s;
    QElapsedTimer clock;
    // Ticks as the timer gives them, each timed, until `done` or ten seconds.
    std::vector<qint64> ticksNs;
    auto tickUntil = [&](auto done) {
        ticksNs.clear();
        for (int i = 0; i < 660 && !done(); ++i) {
            QTest::qWait(15);
            clock.start();
            s.view.timerDone();
            ticksNs.push_back(clock.nsecsElapsed());
        }
        return done();
    };

    s.view.timerDone(); // aim
    s.view.timerDone(); // press
    s.view.timerDone(); // carried
    QVERIFY(s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    s.view.timerDone(); // the request that takes the tracker away gets no record
    QVERIFY(tickUntil([&] { return capture.errSoFar().startsWith(kLost); }));

    // The carry ended where it was, as a release would end it; the link is closed, so every
    // tick reports it, as at a start without a tracker, and none waits for a time-out.
    QVERIFY(!s.view.control);
    QCOMPARE(position(s.view), QByteArray("(1, 10, 0)"));
    QCOMPARE(s.view.ptracker->GetCnxType(), -1);
    QVERIFY(tickUntil([&] { return ticksNs.size() >= 5; }));
    const int goneTicks = int(ticksNs.size());
    std::sort(ticksNs.begin(), ticksNs.end());
    const double goneMedianMs = ticksNs[ticksNs.size() / 2] / 1e6;
    QVERIFY2(goneMedianMs < 25, QByteArray::number(goneMedianMs));
    QByteArray expectedErr = kLost;
    // The tick whose read found it gone polls no more.
    for (int i = 0; i < 2 * goneTicks; ++i)
        expectedErr += "No Connection\n";
    QCOMPARE(capture.errSoFar(), expectedErr);

    // Back on the bus: one tick opens it and sends the set-up, byte for byte as at start-up.
    QVERIFY(tickUntil([&] { return capture.outSoFar().count("Conectado") == 2; }));
    const double reconnectMs = ticksNs.back() / 1e6;
    const QByteArray setUp = trackerSetUpBytes();
    QCOMPARE(commands(), setUp + "pppp" + setUp);
    QCOMPARE(s.view.ptracker->GetCnxType(), 0);
    QCOMPARE(capture.errSoFar().count(kLost), 1);

    // Polled again from the next tick: aimed, then a fresh press grabs.
    s.view.timerDone();
    QVERIFY(sameDir(s.view.rayo.dir, kAimed));
    QVERIFY(!s.view.control);
    s.view.timerDone();
    QVERIFY(s.view.control);
    QCOMPARE(position(s.view), QByteArray("(0, 10, 0)"));
    QCOMPARE(commands(), setUp + "pppp" + setUp + "pp");
    QCOMPARE(capture.out(), "Conectado" + kGrabbed + "1.000000   10.000000   0.000000   \n\n" +
                                "Conectado" + kGrabbed);
    qInfo("a tick while the tracker is gone: %.3f ms (median); the tick that opened and set it up "
          "again: %.3f ms",
          goneMedianMs, reconnectMs);
}

void TestTracking::onlyTheFloatsATickUsesMustBeFinite_data() {
    QTest::addColumn<bool>("carrying");
    QTest::addColumn<QByteArray>("record"); // 72 bytes
    QTest::addColumn<bool>("taken");        // the record changes the scene
    QTest::addColumn<bool>("held");         // carried after the record
    QTest::addColumn<QByteArray>("centre"); // where the sphere's centre is then
    auto row = [](const char* what, bool carrying, Record r, bool taken, bool held,
                  const char* centre) {
        QTest::newRow(what) << carrying << r.bytes() << taken << held << QByteArray(centre);
    };
    // Pointing: only the ray's triple is used, unless a press grabs.
    row("pointing, NaN in the unused triple", false, {{0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}, 0}, true,
        false, "(0, 10, 0)");
    row("pointing, NaN position", false, {{kNaN, 0, kInf}, {0, 0, 0}, {0, 1, 0}, 0}, true, false,
        "(0, 10, 0)");
    row("pointing, NaN ray", false, {{0, 0, 0}, {0, 0, 0}, {0, kNaN, 0}, 0}, false, false,
        "(0, 10, 0)");
    row("a press that grabs, infinite position", false, {{kInf, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1},
        false, false, "(0, 10, 0)");
    row("a press that grabs, NaN ray", false, {{5, 0, 0}, {0, 0, 0}, {kNaN, 0, 0}, 1}, true, true,
        "(0, 10, 0)");
    // Carrying: only the position is used.
    row("carrying, release with NaN in the unused triple", true,
        {{5, 0, 0}, {0, kNaN, 0}, {0, 1, 0}, 0}, true, false, "(1, 10, 0)");
    row("carrying, NaN ray", true, {{0, 5, 0}, {0, 0, 0}, {kInf, kNaN, 0}, 1}, true, true,
        "(0, 10, 1)");
    row("carrying, NaN position with a release", true, {{5, kNaN, 0}, {0, 0, 0}, {0, 1, 0}, 0},
        false, true, "(0, 10, 0)");
}

void TestTracking::onlyTheFloatsATickUsesMustBeFinite() {
    QFETCH(bool, carrying);
    QFETCH(QByteArray, record);
    QFETCH(bool, taken);
    QFETCH(bool, held);
    QFETCH(QByteArray, centre);
    StdCapture capture;
    Scene s;
    feed(s.view, {{0, 0, 0}, {1, 2, 3}, {kTipAimed[0], kTipAimed[1], kTipAimed[2]}, 0});
    QVERIFY(sameDir(s.view.rayo.dir, kAimed));
    if (carrying) {
        feed(s.view, {{0, 0, 0}, {1, 2, 3}, {0, 1, 0}, 1});
        QVERIFY(s.view.control);
    }
    const int clickBefore = s.view.click;
    const float eulerBefore[3] = {s.view.angsEuler[0], s.view.angsEuler[1], s.view.angsEuler[2]};

    s.view.decodificaRegistro(reinterpret_cast<const unsigned char*>(record.constData()),
                              record.size());

    Record r;
    std::memcpy(r.pos, record.constData() + 8, 36);
    std::memcpy(&r.button, record.constData() + 68, 4);
    QCOMPARE(s.view.click, taken ? r.button : clickBefore);
    QCOMPARE(s.view.control, held);
    const XYZ& c = s.view.esf_cuad.centro;
    QCOMPARE(QString::asprintf("(%g, %g, %g)", c.x, c.y, c.z).toLatin1(), centre);
    // The ray moves only on a record taken while pointing, and then to the record's triple.
    const bool aims = taken && !carrying && !held;
    QVERIFY(sameDir(s.view.rayo.dir, aims ? XYZ{-r.tip[2], r.tip[1], r.tip[0]} : kAimed));
    // No field keeps a value that is not finite; a garbage triple keeps the last good one.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(std::isfinite(s.view.angsTrk[i]));
        QVERIFY(std::isfinite(s.view.angsEuler[i]));
    }
    if (!std::isfinite(r.euler[0] + r.euler[1] + r.euler[2]))
        QCOMPARE(s.view.angsEuler[1], eulerBefore[1]);
    QVERIFY(std::isfinite(s.view.referencia.x) && std::isfinite(s.view.referencia.y) &&
            std::isfinite(s.view.referencia.z));
}

void TestTracking::filteredStylusAimsGrabsAndCarries_data() {
    QTest::addColumn<StylusFilterSettings>("filter");
    QTest::addColumn<bool>("grabsAtOnce"); // the press right after the ray is aimed grabs
    QTest::addColumn<double>("carriedX");  // after the stylus moves 10 along A
    StylusFilterSettings none;
    StylusFilterSettings half; // alpha 1/2 a sample at the test's time step
    half.kind = StylusFilterKind::OneEuro;
    half.minCutoff = 1;
    half.beta = 0;
    QTest::newRow("none") << none << true << 2.0;
    QTest::newRow("one-euro") << half << false << 1.0;
}

// The ray, the grab test and the carry all see the filtered stylus: a ray turned onto the
// quadcopter in one record is only halfway there through a filter of alpha 1/2, so a press at
// once misses; the carry moves half as far.
void TestTracking::filteredStylusAimsGrabsAndCarries() {
    QFETCH(StylusFilterSettings, filter);
    QFETCH(bool, grabsAtOnce);
    QFETCH(double, carriedX);
    StdCapture capture;
    Scene s;
    s.view.setFiltro(filter);
    const double T = 1 / (2 * M_PI); // seconds between records
    double t = 0;
    const Record up = {{5, 3, -2}, {0, 0, 0}, {0, 1, 0}, 0};
    Record aimed = {{5, 3, -2}, {0, 0, 0}, {kTipAimed[0], kTipAimed[1], kTipAimed[2]}, 0};
    Record pressed = aimed;
    pressed.button = 1;
    feedAt(s.view, up, t += T);
    QVERIFY(sameDir(s.view.rayo.dir, kUp));
    feedAt(s.view, aimed, t += T);
    QCOMPARE(sameDir(s.view.rayo.dir, kAimed), grabsAtOnce);
    feedAt(s.view, pressed, t += T);
    QCOMPARE(s.view.control, grabsAtOnce);
    if (!grabsAtOnce) {
        // Held on it, the filtered ray gets there, and a fresh press grabs.
        for (int i = 0; i < 10; ++i)
            feedAt(s.view, aimed, t += T);
        feedAt(s.view, pressed, t += T);
        QVERIFY(s.view.control);
    }
    QCOMPARE(s.view.esf_cuad.centro.x, 0.0);
    Record moved = pressed;
    moved.pos[0] += 10;
    feedAt(s.view, moved, t += T);
    QVERIFY(s.view.control);
    QCOMPARE(s.view.esf_cuad.centro.x, carriedX);
}

void TestTracking::hugeRayDoesNotGrab() {
    // A finite ray triple so large that the hit test overflows: it points far from the
    // quadcopter, so a press must not grab it.
    StdCapture capture;
    Scene s;
    feed(s.view, {{0, 0, 0}, {0, 0, 0}, {3e38f, 3e38f, -3e38f}, 0});
    QCOMPARE(s.view.rayo.dir.x, double(3e38f));
    QVERIFY(!s.view.colisionEsferaRayo());
    feed(s.view, {{0, 0, 0}, {0, 0, 0}, {3e38f, 3e38f, -3e38f}, 1});
    QCOMPARE(s.view.click, 1);
    QVERIFY(!s.view.control);
    QCOMPARE(capture.out().count('\n'), 1); // only the start-up's lines, no carried position
}

void TestTracking::carryAcrossTheFloatRangeIsIgnored() {
    // Grabbed with the stylus at the edge of the float range, then a record from the other
    // edge: the displacement overflows a float, so the record is ignored like a NaN position.
    StdCapture capture;
    Scene s;
    const float edge = 3e38f;
    feed(s.view, {{edge, 0, 0}, {0, 0, 0}, {kTipAimed[0], kTipAimed[1], kTipAimed[2]}, 0});
    feed(s.view, {{edge, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1});
    QVERIFY(s.view.control);
    QCOMPARE(s.view.referencia.x, double(edge));

    feed(s.view, {{-edge, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0});
    QVERIFY(s.view.control); // the release in that record is not taken either
    QCOMPARE(s.view.click, 1);
    for (int i = 0; i < 3; ++i)
        QVERIFY(std::isfinite(s.view.posTrk[i]));
    QCOMPARE(s.view.esf_cuad.centro.x, 0.0);

    // Within range again, the carry goes on from the same reference.
    feed(s.view, {{edge - 5e37f, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0});
    QVERIFY(!s.view.control);
    QCOMPARE(s.view.posTrk[0], edge - 5e37f - edge);
}

void TestTracking::withoutTracker() {
    StdCapture capture;
    Scene s;
    s.view.timerDone();
    s.view.timerDone();
    s.view.timerDone();
    QCOMPARE(capture.out(), QByteArray("Error opening USB connection\nConectado"));
    QByteArray expected;
    for (int i = 0; i < 6 + 3 * 2; ++i)
        expected += "No Connection\n";
    QCOMPARE(capture.err(), expected);
    QCOMPARE(s.view.click, 0);
    QVERIFY(!s.view.control);
    QCOMPARE(s.view.rayo.dir.x, -0.33333);

    // The keyboard still flies it.
    QTest::keyClick(&s.view, Qt::Key_J);
    QCOMPARE(position(s.view), QByteArray("(0.5, 10, 0)"));
}

// Run as an ordinary user against a device node that only root may open (ctest runs it through
// tests/unprivileged.sh with trackeremu --node-mode 0).
void TestTracking::trackerThatMayNotBeOpened() {
    QVERIFY2(geteuid() != 0, "run this as an ordinary user: root opens any node");
    StdCapture capture;
    Scene s;
    s.view.timerDone();
    // Every message of a missing tracker, unchanged; the hint comes once, after the set-up.
    QCOMPARE(capture.out(), QByteArray("Error opening USB connection\nConectado"));
    QByteArray expected;
    for (int i = 0; i < 6; ++i)
        expected += "No Connection\n";
    expected += "quadscene: no permission to open the tracker; install the udev rule "
                "70-quadscene-tracker.rules (see quadscene(1)) and plug the tracker in again\n";
    expected += "No Connection\nNo Connection\n";
    QCOMPARE(capture.err(), expected);
    QCOMPARE(s.view.ptracker->GetCnxType(), -1);
}

void TestTracking::linkNotCreated() {
    StdCapture capture;
    failNothrowNew = true;
    Scene s;
    failNothrowNew = false;
    QVERIFY(!s.view.ptracker);
    s.view.timerDone();
    s.view.timerDone();
    QTest::keyClick(&s.view, Qt::Key_I);
    QCOMPARE(capture.out(),
             QByteArray("Memory Allocation Error creating tracker communications module\n"));
    QCOMPARE(capture.err(), QByteArray());
    QCOMPARE(position(s.view), QByteArray("(0, 10.5, 0)"));
    QCOMPARE(s.view.rayo.dir.x, -0.33333);
}

// Run against an emulated tracker that is there to be found: a seat of none never looks.
void TestTracking::seatOfNoneLeavesATrackerAlone() {
    TrackerSeat none;
    none.none = true;
    StdCapture capture;
    SceneProbe view(nullptr, QGLFormat(), StereoMode::QuadBuffer, none);
    view.stop();
    QVERIFY(!view.ptracker);
    view.timerDone(); // first use of the streams may set up their buffers
    QCOMPARE(allocationsOfTicks(view, 100), 0L);
    QTest::keyClick(&view, Qt::Key_I);
    QCOMPARE(position(view), QByteArray("(0, 10.5, 0)"));
    QCOMPARE(view.rayo.dir.x, -0.33333);
    QCOMPARE(capture.out(), QByteArray());
    QCOMPARE(capture.err(), QByteArray());
    QFile log(qEnvironmentVariable("TRACKER_LOG"));
    QVERIFY2(log.open(QIODevice::ReadOnly), "run this under trackeremu --log with TRACKER_LOG");
    QCOMPARE(log.readAll(), QByteArray());
}

void TestTracking::ticksAllocateNothing() {
    // Hidden, so no frame is drawn: what remains is the poll, the motion and the check.
    // Counts C++ allocations (ours and Qt's); libusb's own mallocs are outside our code.
    Scene s;
    s.view.g_aspas = true;
    s.view.estabiliza = true;
    s.view.ang_x = 30;
    s.view.timerDone(); // first use of the streams may set up their buffers
    StdCapture capture;
    QCOMPARE(allocationsOfTicks(s.view, 100), 0L);
    QVERIFY(s.view.ptracker->GetCnxType() == 0); // the link was really polled
    QCOMPARE(capture.out(), QByteArray());
}

void TestTracking::recordingTicksAllocateNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath("session.txt");
    StylusRecorder recorder;
    std::string why;
    QVERIFY2(recorder.open(path.toLocal8Bit().constData(), &why), why.c_str());
    Scene s;
    s.view.setRecorder(&recorder);
    StdCapture capture;
    const long before = allocations;
    // The faults script: every kind of step is written; the pause lets a timed flush fall in.
    for (int i = 0; i < 100; ++i) {
        if (i == 50)
            QTest::qSleep(int(StylusRecorder::kFlushInterval.count()) + 50);
        s.view.timerDone();
    }
    QCOMPARE(allocations - before, 0L);
    QVERIFY2(QFileInfo(path).size() > 50 * 10, "no flush while ticking");
    recorder.flush();
    capture.stop();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> steps;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            steps << line;
    QCOMPARE(steps.size(), 100);
    // Each tick's step is what its read delivered; past the script the last sample repeats.
    const char* expected[] = {"0 0 0  0 0 0  -0.9284767 0 0.3713907  0",
                              "noreply",
                              "short 71",
                              "0 0 0  0 0 0  0 nan 0  0",
                              "inf 0 0  0 0 0  0 1 0  1",
                              "0 0 0  0 0 0  -0.9284767 0 0.3713907  1",
                              "nan 0 0  0 0 0  0 1 0  0",
                              "noreply",
                              "5 0 0  0 0 0  0 1 0  0"};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(steps[i], QByteArray(expected[i]));
    for (int i = 9; i < 100; ++i)
        QCOMPARE(steps[i], steps[8]);
}

QTEST_MAIN(TestTracking)
#include "tst_tracking.moc"
