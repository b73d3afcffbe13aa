// The helpers the end-to-end tests share (endtoend.h).
#include "endtoend.h"
#include "xtoplevel.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// The sphere's material is pure red or pure blue; lit, it goes from that colour towards white,
// keeping the other two channels equal. The orange boxes, the steel-blue floor and ray, the
// green frame and the grey blades never show both.
bool sphereRed(QRgb c) {
    // A lit pixel (255, 120, 115) passes: 255 - 120 = 135 and the other two differ by 5. Orange
    // (255, 128, 0) clears the first test but fails the second, 128 apart.
    return qRed(c) - std::max(qGreen(c), qBlue(c)) >= 60 && std::abs(qGreen(c) - qBlue(c)) <= 12;
}

bool sphereBlue(QRgb c) {
    return qBlue(c) - std::max(qRed(c), qGreen(c)) >= 60 && std::abs(qRed(c) - qGreen(c)) <= 12;
}

// The times of the emulator's lines "[seconds] ..." that end with `end`.
QList<double> timesOf(const QByteArray& err, const QByteArray& end) {
    QList<double> times;
    for (const QByteArray& line : err.split('\n')) {
        if (!line.startsWith(kEmulator + "[") || !line.endsWith(end))
            continue;
        // With "trackeremu: [12.5] tracker on the bus" the prefix is 12 characters, so the number
        // starts at 13; the bracket at 17 gives a length of 17 - 12 - 1 = 4, "12.5".
        times
            << line.mid(kEmulator.size() + 1, line.indexOf(']') - kEmulator.size() - 1).toDouble();
    }
    return times;
}

} // namespace

Sphere findSphere(const QImage& image, const QRect& area) {
    Sphere s;
    double sx = 0, sy = 0;
    // QRect's bottom and right are the last row and column inside it, hence <=. The area must lie
    // within the image, since pixel() has no valid answer outside it.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool red = sphereRed(c), blue = sphereBlue(c);
            // Red must exceed blue by 60 and blue must exceed red by 60, so no pixel counts twice
            // and red + blue is the divisor for the mean.
            s.red += red;
            s.blue += blue;
            if (red || blue) {
                sx += x;
                sy += y;
            }
        }
    }
    const int n = s.red + s.blue;
    // Without a match the centre stays at (0, 0), so the counts, not the centre, tell whether a
    // sphere was seen.
    if (n > 0)
        s.centre = QPointF(sx / n, sy / n);
    return s;
}

QByteArray describe(const Sphere& s) {
    return QString::asprintf("%d red, %d blue pixels, centred at (%.1f, %.1f)", s.red, s.blue,
                             s.centre.x(), s.centre.y())
        .toLatin1();
}

// Synthetic input through the X server, as a user's keyboard and mouse would give it.
bool xdotool(const QStringList& args) {
    // Waits for xdotool to end; a missing or crashed one gives a negative result and so counts as
    // failure too.
    return QProcess::execute("xdotool", args) == 0;
}

bool dragOnPad(QPoint from, const char* button, QPoint by) {
    QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown",
                     button};
    // Multiplying before dividing makes the last step land exactly on from + by: a shift of 10
    // moves by 2, 5, 7 and 10. The pauses let the moves arrive as separate events.
    for (int step = 1; step <= 4; ++step)
        args << "sleep"
             << "0.05"
             << "mousemove" << QString::number(from.x() + by.x() * step / 4)
             << QString::number(from.y() + by.y() * step / 4);
    args << "sleep"
         << "0.05"
         << "mouseup" << button;
    return xdotool(args);
}

QString carryLine(double x, double y, double z) {
    // Must match the format decodificaRegistro prints, down to the three trailing spaces;
    // carried() adds the two line ends.
    return QString::asprintf("%f   %f   %f   ", x, y, z);
}

QByteArray carried(const QList<QVector<double>>& centres) {
    QByteArray text;
    for (const QVector<double>& c : centres)
        text += carryLine(c[0], c[1], c[2]).toLatin1() + "\n\n";
    return text;
}

QList<QByteArray> programLines(const QByteArray& err) {
    QList<QByteArray> lines;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && !line.startsWith(kEmulator))
            lines << line;
    return lines;
}

QList<double> onTheBus(const QByteArray& err) {
    return timesOf(err, "] tracker on the bus");
}

QList<double> onTheLine(const QByteArray& err) {
    return timesOf(err, "] tracker on the line");
}

void checkCarryAcrossLoss(const QByteArray& out, const QByteArray& log, const QByteArray& err,
                          const QByteArray& setUpAgain) {
    // The y of 10 is the offset added to every centre, and x is 0.2 of the stylus displacement, so
    // 0.8 means 4 units. The second carry restarts at 0 because its grab takes a new reference.
    QCOMPARE(out, "Conectado" +
                      carried({{0, 10, 0},
                               {0.8, 10, 0},
                               {1.6, 10, 0},
                               {1.6, 10, 0},
                               {1.6, 10, 0},
                               {1.6, 10, 0},
                               {1.6, 10, 0}}) +
                      "Conectado" + carried({{0, 10, 0}, {0.4, 10, 0}, {0.4, 10, 0}}));
    QCOMPARE(log.left(setUpAgain.size()), setUpAgain);
    // After the second set-up only poll bytes may follow. A log shorter than the set-up has
    // already failed the comparison above, which returns, so the size here is never negative.
    QCOMPARE(log.mid(setUpAgain.size()), QByteArray(log.size() - setUpAgain.size(), 'p'));

    const QList<QByteArray> lines = programLines(err);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), kLost);
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines[i], QByteArray("No Connection"));
    // One loss line plus pairs makes an odd count; the least that passes is 41, which is 20 ticks
    // without the tracker.
    QVERIFY2(lines.size() % 2 == 1 && lines.size() > 2 * 20, QByteArray::number(lines.size()));
}

double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

Finished runToTheEnd(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(4 * kTimeoutMs)) {
        p.kill();
        // Reaps the killed process before its output is read and the QProcess is destroyed.
        p.waitForFinished();
        return {-1, p.readAllStandardOutput(), "did not end: " + p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

Finished recordSession(const QString& script, const QString& recording) {
    // The status is the emulator's own; what follows "--" is the program it runs.
    return runToTheEnd(TRACKEREMU, {"--stop-at-end", "--script", script, "--", QUADSCENE,
                                    "--record-stylus", recording});
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so callers can't tell the two apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> recordedSteps(const QByteArray& recording) {
    QList<QByteArray> steps;
    for (const QByteArray& line : recording.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            steps << line;
    return steps;
}

void checkEndToEndSetting() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run this test on an X server (ctest does)");
    QVERIFY2(QProcess::execute("xdotool", {"version"}) == 0,
             "xdotool is missing: scripts/setup.sh");
    // The screenshots and the clicks must find only the window of the program they started.
    QVERIFY2(topLevelGeometry(kWindowClass).isEmpty(), "a quadscene window is already open");
}
