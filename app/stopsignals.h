// stopsignals.h - StopSignals: SIGINT, SIGTERM and SIGHUP end the event loop instead of the
// process, so that what the program holds is written out and put back; it then ends by the same
// signal. A second stop signal ends the process at once, even while the event loop is held up.
#ifndef QUADSCENE_STOPSIGNALS_H
#define QUADSCENE_STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

public:
    // onSignal(data) runs inside the signal handler at the first signal, onSecond(data) at the
    // second, just before the process ends; both may only do what is safe there.
    StopSignals(void (*onSignal)(void*), void (*onSecond)(void*), void* data,
                QObject* parent = nullptr);
    ~StopSignals() override;

    // Installs the handlers; false, with the reason in *why, when it cannot.
    bool install(QString* why);

    // After the event loop has returned: ends the process by the signal that stopped it, if one
    // did, as if it had never been caught.
    void endLikeTheSignal();

private slots:
    void signalArrived();

private:
    QSocketNotifier* m_notifier = nullptr;
};

#endif
