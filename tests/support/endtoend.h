// endtoend.h - what the end-to-end tests share: where things are in quadscene's window, the
// sphere found in a screenshot, synthetic input, the lines the program prints, and runs of the
// program to their end. Each test program runs on a private X server of its own.
#ifndef QUADSCENE_TESTS_ENDTOEND_H
#define QUADSCENE_TESTS_ENDTOEND_H

#include "trackersetup.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVector>

inline const QByteArray kSetUp = trackerSetUpBytes();

inline const char kWindowClass[] = "quadscene";
// What a loaded machine may take; a passing run waits far less.
inline const int kTimeoutMs = 10000;
// The 15 ms tick gives 66.7 ticks a second at most; the rest is room for the measuring.
inline const double kMaxTicksPerSecond = 75;
// Far below what a loaded machine gives; a stalled or runaway tick still fails.
inline const double kMinTicksPerSecond = 20;

// In window coordinates: the scene view fills the window right of the camera panel, and the
// quadcopter starts in its upper middle.
inline const QRect kViewArea(160, 5, 630, 345);
inline const QRect kSphereArea(330, 30, 300, 180);
inline const QPoint kFloorPoint(470, 300);  // a click there focuses the view
inline const QPoint kStereoButton(80, 339); // "Activa VE", at the foot of the panel

inline const QByteArray kNoStereoVisual =
    "quadscene: this display has no quad-buffered stereo, so only the left image is shown; "
    "--stereo-mode anaglyph or --stereo-mode side-by-side work on this display";

struct Sphere {
    int red = 0;
    int blue = 0;
    QPointF centre; // of the pixels of either colour
};

// The sphere's pixels in `area` of a screenshot.
Sphere findSphere(const QImage& image, const QRect& area);
QByteArray describe(const Sphere& s);

// Synthetic input through the X server, as a user's keyboard and mouse would give it.
bool xdotool(const QStringList& args);
// A drag on the emulator's stylus pad with `button` held, from `from` by `by` in four steps.
bool dragOnPad(QPoint from, const char* button, QPoint by);

// Events counted over a second of the program's running, per second.
template <typename Count> double ratePerSecond(Count count) {
    const int before = count();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    const int after = count();
    return (after - before) / (clock.nsecsElapsed() / 1e9);
}

QString carryLine(double x, double y, double z);
QByteArray carried(const QList<QVector<double>>& centres);

inline const QByteArray kLost = "quadscene: tracker lost; waiting for it to come back";
// The emulator's own lines on the shared standard error begin with this.
inline const QByteArray kEmulator = "trackeremu: ";

// The program's lines on standard error, without the emulator's.
QList<QByteArray> programLines(const QByteArray& err);
// When the emulator put the tracker on the bus, in seconds of the monotonic clock.
QList<double> onTheBus(const QByteArray& err);
// When the emulator put the tracker on the serial line, likewise.
QList<double> onTheLine(const QByteArray& err);
double monotonicSeconds();

// A run of data/endtoend/replug-carry.txt, whose tracker goes away during the carry and comes
// back, seen once the program has ended: the carry ended by the loss and a fresh one after the
// return, the set-up sent again (`setUpAgain`: up to the second set-up), and one line for the
// loss followed by two reports a tick while the tracker was away.
void checkCarryAcrossLoss(const QByteArray& out, const QByteArray& log, const QByteArray& err,
                          const QByteArray& setUpAgain);

struct Finished {
    int status; // exit code, or -1 when it did not end normally in time
    QByteArray out, err;
};

Finished runToTheEnd(const QString& program, const QStringList& args);
// quadscene under the emulated tracker, recording into `recording` until the script runs out.
Finished recordSession(const QString& script, const QString& recording);

QByteArray readAll(const QString& path);
// The steps of a recording: its lines without comments.
QList<QByteArray> recordedSteps(const QByteArray& recording);

// Fails the calling test (initTestCase) unless there is a display, xdotool, and no other
// quadscene window that screenshots and clicks could find instead.
void checkEndToEndSetting();

#endif
