#include "stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A handler may only write to a pipe; the event loop reads the other end.
int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t caught = 0;
void (*hook)(void*) = nullptr;
void (*secondHook)(void*) = nullptr;
void* hookData = nullptr;

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    // The event loop may be held up where no quit reaches it; a second stop does not wait.
    if (caught) {
        if (secondHook)
            secondHook(hookData);
        struct sigaction fallback;
        std::memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        raise(signal); // taken as the handler returns
        return;
    }
    caught = signal;
    if (hook)
        hook(hookData);
    const char byte = 1;
    if (write(pipeEnds[1], &byte, 1) < 0) {
        // The pipe is full: a quit is already on its way.
    }
    errno = saved;
}

} // namespace

StopSignals::StopSignals(void (*onSignal)(void*), void (*onSecond)(void*), void* data,
                         QObject* parent)
    : QObject(parent) {
    hook = onSignal;
    secondHook = onSecond;
    hookData = data;
}

StopSignals::~StopSignals() {
    if (m_notifier)
        for (int s : kSignals)
            std::signal(s, SIG_DFL);
    hook = nullptr;
    secondHook = nullptr;
}

bool StopSignals::install(QString* why) {
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = QString("cannot make a pipe for the stop signals: %1").arg(std::strerror(errno));
        return false;
    }
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, SIGNAL(activated(int)), this, SLOT(signalArrived()));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    return true;
}

void StopSignals::signalArrived() {
    char sink[16];
    while (read(pipeEnds[0], sink, sizeof sink) > 0) {
    }
    QCoreApplication::quit();
}

void StopSignals::endLikeTheSignal() {
    const int signal = caught;
    if (!signal)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
