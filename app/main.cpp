#include "commandline.h"
#include "painter.h"
#include "platforms.h"
#include "screenchoice.h"
#include "stopsignals.h"
#include "trackeroptions.h"

#include "scene/cuadricoptero.h"
#include "scene/ticktimes.h"
#include "tracker/serialrestore.h"
#include "tracker/stylusrecorder.h"

#include <QApplication>
#include <QScreen>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The session ran to its end, but its stylus recording stopped early (documented in --help).
const int kRecordingIncomplete = 3;

} // namespace

int main(int argc, char** argv) {
    CommandLine commandLine;
    const int early = commandLine.parse(argc, argv);
    if (early >= 0)
        return early;
    QString why;
    // Qt aborts on a platform it has no plugin for; name the ones there are instead.
    if (commandLine.platformNamed() &&
        !knownPlatform(commandLine.platformName(),
                       availablePlatforms(commandLine.platformPluginPath()), &why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 2;
    }
    // Qt would abort on a display it cannot open; say what is wrong and leave.
    DisplayCheck display;
    if (!display.open(commandLine, &why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 1;
    }
    // The settings file first; the command line goes over it.
    StereoSettings stereo;
    TrackerKeys trackerKeys;
    StylusFilterSettings filter;
    QStringList complaints;
    const QString settingsPath = stereoSettingsPath();
    readStereoSettings(settingsPath, &stereo, &complaints, &trackerKeys, &filter);
    TrackerSeat seat = trackerSeatFromSettings(settingsPath, trackerKeys, &complaints);
    for (const QString& complaint : complaints)
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(complaint));
    commandLine.applyTo(&stereo);
    commandLine.applyTo(&seat);
    commandLine.applyTo(&filter);
    // --tracker none with --record-stylus is refused with the command line; here the file chose.
    if (seat.none && commandLine.recordsStylus()) {
        std::fprintf(stderr,
                     "quadscene: --record-stylus keeps what the tracker sends, and tracker=none "
                     "in %s looks for no tracker; name it with --tracker\n",
                     qPrintable(settingsPath));
        return 2;
    }
    // For measuring latency from outside (bench/stylus_latency.sh); nothing changes without it.
    if (const char* times = std::getenv("QUADSCENE_TICK_TIMES"); times && *times) {
        std::string reason;
        if (!TickTimes::open(times, &reason)) {
            std::fprintf(stderr, "quadscene: %s\n", reason.c_str());
            return 1;
        }
    }
    StylusRecorder recorder;
    if (commandLine.recordsStylus()) {
        // A reader of the recording that goes away is a failed write, not the program's end.
        std::signal(SIGPIPE, SIG_IGN);
        const QByteArray path = commandLine.stylusRecording();
        std::string reason;
        if (!recorder.open(path.constData(), &reason)) {
            std::fprintf(stderr, "quadscene: cannot write the stylus recording %s: %s\n",
                         path.constData(), reason.c_str());
            return 1;
        }
    }

    // Qt aborts on a platform that is there but cannot start here, as late as the window's
    // making; say so in one line and leave as for a display that cannot be opened.
    PlatformStart platformStart(commandLine.platformName());
    // Only Qt knows the monitors there are, and by its names.
    ScreenChoice screenChoice;
    if (commandLine.screenNamed() &&
        !screenChoice.choose(argc, argv, commandLine.screenName(), &why))
        return commandLine.refuse(why, argc, argv);
    QApplication app(argc, argv);
    display.release();
    // A recording stopped by a signal keeps every tick up to the signal; one stopped by a second
    // signal, every whole line up to it. A serial line gets its attributes back either way.
    StopSignals stopSignals([](void* r) { static_cast<StylusRecorder*>(r)->cutNow(); },
                            [](void* r) {
                                static_cast<StylusRecorder*>(r)->writeOutNow();
                                serialrestore::putBack();
                            },
                            &recorder);
    if ((recorder.isOpen() || seat.serial()) && !stopSignals.install(&why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 1;
    }
    QScreen* screen = screenChoice.screen();
    int status;
    {
        Painter window(stereo, seat, screen);
        Cuadricoptero* view = window.findChild<Cuadricoptero*>();
        view->setRecorder(recorder.isOpen() ? &recorder : nullptr);
        view->setFiltro(filter);
        window.setGeometry(
            QRect(QPoint(100, 100) + (screen ? screen->geometry().topLeft() : QPoint()),
                  QSize(500, 360)));
        if (commandLine.fullScreen())
            window.setFullScreen(true);
        else
            window.show();
        platformStart.end();
        status = app.exec();
    }
    recorder.finish();
    std::fflush(stdout);
    // Whatever ended the session, an incomplete recording is what its status must say.
    if (recorder.failed())
        return kRecordingIncomplete;
    stopSignals.endLikeTheSignal();
    return status;
}
