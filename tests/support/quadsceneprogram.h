// quadsceneprogram.h - Program: one run of the real quadscene, alone, traced or under the emulated
// tracker (on USB or a serial line), watched through its output, its command log and screenshots
// of its window.
#ifndef QUADSCENE_TESTS_QUADSCENEPROGRAM_H
#define QUADSCENE_TESTS_QUADSCENEPROGRAM_H

#include "endtoend.h"
#include "xtoplevel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

// One run of quadscene, alone or under the emulated tracker, ended by closing its window.
class Program {
public:
    ~Program() { stop(); }

    bool startAlone(const QStringList& args = {}) { return start(QUADSCENE, args); }

    // Without a tracker, every GL and GLX call it makes written to `trace` by apitrace.
    bool startTraced(const QString& trace, const QStringList& args) {
        return start("apitrace", QStringList{"trace", "-o", trace, QUADSCENE} + args);
    }

    // An empty script leaves the stylus resting with the ray where it starts.
    bool startWithTracker(const QString& script, const QStringList& programArgs = {}) {
        m_log = m_dir.filePath("commands.bin");
        QStringList args{"--log", m_log};
        if (!script.isEmpty())
            args << "--script" << script;
        args << "--" << QUADSCENE << programArgs;
        return start(TRACKEREMU, args);
    }

    // The stylus steered by hand, in the emulator's own window; standard output line by line.
    bool startByHand() {
        m_log = m_dir.filePath("commands.bin");
        return start(TRACKEREMU, {"--log", m_log, "--hand", "--", "stdbuf", "-oL", QUADSCENE});
    }

    // The tracker on the emulated serial line at `baud`. Standard output unbuffered, so that a
    // line is there as soon as it is printed.
    bool startOnSerialLine(const QString& script, int baud) {
        return startSerial(script.isEmpty() ? QStringList() : QStringList{"--script", script},
                           baud);
    }

    // The stylus steered by hand over the serial line.
    bool startByHandOnSerialLine(int baud) { return startSerial({"--hand"}, baud); }

    // The window is up and the scene in it drawn.
    bool shown() {
        const QImage image = grab();
        if (image.isNull())
            return false;
        const Sphere s = findSphere(image, kSphereArea);
        return s.red + s.blue > 100;
    }

    // Its window, in window coordinates; null while it is not shown.
    QImage grab() const {
        const QRect r = topLevelGeometry(kWindowClass);
        if (r.isEmpty())
            return {};
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Ticks begun so far: the emulated tracker's polls or, without one, the pairs of reports
    // of the missing connection after the six of the set-up.
    int ticks() {
        return m_log.isEmpty() ? std::max(0, (int(err().count('\n')) - 6) / 2) : polls();
    }

    // Nothing on the screen changes over four ticks; the automatic turn alone would turn the
    // quadcopter by 8 degrees.
    bool still() {
        const QImage first = grab();
        const int from = ticks();
        return !first.isNull() &&
               QTest::qWaitFor([&] { return ticks() >= from + 4; }, kTimeoutMs) && grab() == first;
    }

    // The picture changed `times` times, each at least one tick: the automatic turn moves it
    // every tick. For a run that says nothing per tick.
    bool changes(int times) {
        QImage last = grab();
        int seen = 0;
        return QTest::qWaitFor(
            [&] {
                const QImage now = grab();
                if (!now.isNull() && !last.isNull() && now != last)
                    ++seen;
                last = now;
                return seen >= times;
            },
            kTimeoutMs);
    }

    // Five grabs in a row show the same picture: for a run that says nothing per tick, what
    // comes nearest to still().
    bool settles() {
        QImage last = grab();
        int same = 0;
        return QTest::qWaitFor(
            [&] {
                const QImage now = grab();
                same = !now.isNull() && now == last ? same + 1 : 0;
                last = now;
                return same >= 5;
            },
            kTimeoutMs);
    }

    bool click(QPoint inWindow) {
        const QRect r = topLevelGeometry(kWindowClass);
        const QPoint at = r.topLeft() + inWindow;
        return !r.isEmpty() && xdotool({"mousemove", QString::number(at.x()),
                                        QString::number(at.y()), "click", "1"});
    }

    QByteArray log() const {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // "p" requests the emulated tracker has had so far, i.e. ticks begun.
    int polls() const { return std::max(0, int(QFile(m_log).size()) - kSetUp.size()); }

    const QByteArray& out() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }

    const QByteArray& err() {
        // Takes in what waits in the pipe too, so that counting lines counts ticks up to now.
        m_process.waitForReadyRead(0);
        m_err += m_process.readAllStandardError();
        return m_err;
    }

    // Closes a window (the program's unless told) as a window manager would, and waits for the
    // program to end.
    bool close(const char* window = kWindowClass) {
        if (!closeTopLevel(window) || !m_process.waitForFinished(kTimeoutMs))
            return false;
        out();
        err();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    // Sends a signal, which the emulator hands on to the program, and waits for the end.
    bool signal(int number) {
        ::kill(pid_t(m_process.processId()), number);
        if (!m_process.waitForFinished(kTimeoutMs))
            return false;
        out();
        err();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    int exitCode() const { return m_process.exitCode(); }
    qint64 msRunning() const { return m_clock.elapsed(); }

private:
    bool start(const QString& program, const QStringList& args) {
        m_clock.start();
        m_process.start(program, args);
        if (m_process.waitForStarted())
            return true;
        qWarning("%s: %s", qPrintable(program), qPrintable(m_process.errorString()));
        return false;
    }

    bool startSerial(const QStringList& stylus, int baud) {
        m_log = m_dir.filePath("commands.bin");
        const QString link = m_dir.filePath("tracker-tty");
        return start(TRACKEREMU, QStringList{"--serial", link, "--log", m_log} + stylus +
                                     QStringList{"--", "stdbuf", "-o0", QUADSCENE, "--tracker",
                                                 link, "--baud", QString::number(baud)});
    }

    // The emulator hands SIGTERM on to the program and then removes its testbed.
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_out, m_err;
};

#endif
