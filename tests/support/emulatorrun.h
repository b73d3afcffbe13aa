// emulatorrun.h - runs the emulated tracker to its end, for the tests of its command line and
// of its bus.
#ifndef QUADSCENE_EMULATORRUN_H
#define QUADSCENE_EMULATORRUN_H

#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct Result {
    int status; // exit code; -1 when it did not finish in 20 s, -2 when it crashed
    QByteArray out;
    QByteArray err;
};

inline Result
runEmulator(const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(TRACKEREMU, args);
    if (!p.waitForFinished(20000))
        return {-1, {}, "did not finish"};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

#endif
