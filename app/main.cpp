#include "commandline.h"
#include "painter.h"
#include "stopsignals.h"

#include "scene/cuadricoptero.h"
#include "tracker/stylusrecorder.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    CommandLine commandLine;
    const int early = commandLine.parse(argc, argv);
    if (early >= 0)
        return early;
    // Qt would abort on a display it cannot open; say what is wrong and leave.
    QString why;
    DisplayCheck display;
    if (!display.open(commandLine, &why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 1;
    }
    // The settings file first; the command line goes over it.
    StereoSettings stereo;
    QStringList complaints;
    readStereoSettings(stereoSettingsPath(), &stereo, &complaints);
    for (const QString& complaint : complaints)
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(complaint));
    commandLine.applyTo(&stereo);
    StylusRecorder recorder;
    if (commandLine.recordsStylus()) {
        const QByteArray path = commandLine.stylusRecording().toLocal8Bit();
        std::string reason;
        if (!recorder.open(path.constData(), &reason)) {
            std::fprintf(stderr, "quadscene: cannot write the stylus recording %s: %s\n",
                         path.constData(), reason.c_str());
            return 1;
        }
    }

    QApplication app(argc, argv);
    display.release();
    // A recording stopped by a signal keeps every tick up to the signal.
    StopSignals stopSignals([](void* r) { static_cast<StylusRecorder*>(r)->cutNow(); }, &recorder);
    if (recorder.isOpen() && !stopSignals.install(&why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 1;
    }
    int status;
    {
        Painter window(stereo, commandLine.trackerSeat());
        window.findChild<Cuadricoptero*>()->setRecorder(recorder.isOpen() ? &recorder : nullptr);
        window.setGeometry(100, 100, 500, 360);
        window.show();
        status = app.exec();
    }
    recorder.flush();
    std::fflush(stdout);
    stopSignals.endLikeTheSignal();
    return status;
}
