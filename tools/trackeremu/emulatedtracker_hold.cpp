// Signals for the program, held until none of its ioctls is in flight. A program that dies after
// sending a request and before reading the answer leaves umockdev's end of the connection open
// for good (the answer cannot be written, and nothing reads the end of the stream), and umockdev
// complains when it lets the client go. So the program's process group is stopped first; the
// worker answers what it had begun, and only when it has nothing left to do and no request came
// in meanwhile do the signals go out, followed by SIGCONT.
//
// umockdev's side of the program blocks every signal for the length of a device call, from
// before its request goes out until the answer is in. A signal sent to the process is then
// taken by another thread; if it is fatal, a request the call sends once the group runs again
// reaches the worker after the program is dead. So a process whose main thread (where the
// program makes its device calls) is inside one gets the signals on that thread alone: they
// wait there until the call is over.
#include "emulatedtracker.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/types.h>

namespace {

// Rounds after which the signals go out whatever is in flight, so that a program that never
// leaves the device alone is still stopped.
const int kMaxRounds = 100;
// Time the program is given between rounds to take its answers in.
const guint kRetryMs = 2;

bool isNumber(const char* name) {
    for (const char* c = name; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    return *name != '\0';
}

// The state letter of one thread, or 0 when it has gone; `group` is set to its process group.
char threadState(const char* path, pid_t* group) {
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The command name may hold anything, a ')' included: the fields start after the last one.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (!end || std::sscanf(end + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
        return 0;
    *group = pid_t(pgrp);
    return state;
}

// Every thread of every process in the group has stopped, or ended.
bool groupStopped(pid_t group) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return true;
    bool stopped = true;
    while (dirent* p = readdir(proc)) {
        if (!isNumber(p->d_name))
            continue;
        char dir[300];
        std::snprintf(dir, sizeof dir, "/proc/%s/task", p->d_name);
        DIR* tasks = opendir(dir);
        if (!tasks)
            continue;
        while (dirent* t = readdir(tasks)) {
            if (!isNumber(t->d_name))
                continue;
            char path[600];
            std::snprintf(path, sizeof path, "%s/%s/stat", dir, t->d_name);
            pid_t pgrp = 0;
            const char state = threadState(path, &pgrp);
            if (pgrp == group && state && !std::strchr("TtZX", state))
                stopped = false;
        }
        closedir(tasks);
        if (!stopped)
            break;
    }
    closedir(proc);
    return stopped;
}

// The SigBlk line of a /proc status file blocks every signal a thread can block (all but
// SIGKILL, SIGSTOP and the C library's own real-time two): the mask of a device call.
bool blocksEverything(const char* statusPath) {
    FILE* f = std::fopen(statusPath, "r");
    if (!f)
        return false;
    char line[256];
    unsigned long long mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
        found = std::sscanf(line, "SigBlk: %llx", &mask) == 1;
    std::fclose(f);
    if (!found)
        return false;
    for (int sig = 1; sig < 32; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP && !(mask & (1ULL << (sig - 1))))
            return false;
    return true;
}

// Sends `sig` to every process of the stopped group.
void sendToGroup(pid_t group, int sig) {
    DIR* proc = opendir("/proc");
    if (!proc) {
        kill(-group, sig);
        return;
    }
    while (dirent* p = readdir(proc)) {
        if (!isNumber(p->d_name))
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", p->d_name);
        pid_t pgrp = 0;
        if (!threadState(path, &pgrp) || pgrp != group)
            continue;
        const pid_t pid = pid_t(std::atol(p->d_name));
        std::snprintf(path, sizeof path, "/proc/%s/status", p->d_name);
        if (blocksEverything(path))
            tgkill(pid, pid, sig);
        else
            kill(pid, sig);
    }
    closedir(proc);
}

} // namespace

void EmulatedTracker::signalProgram(pid_t group, int sig) {
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_group = group;
        sigaddset(&m_held, sig);
        if (m_holding)
            return; // the round under way delivers it too
        m_holding = true;
    }
    // No client yet: nothing can be in flight.
    if (!m_worker.load()) {
        deliverHeld(false);
        return;
    }
    scheduleOnWorker(onHoldRound, G_PRIORITY_DEFAULT, 0);
}

// On umockdev's worker context, after `delayMs`; it runs only between two ioctls, never while
// one is being answered.
void EmulatedTracker::scheduleOnWorker(GSourceFunc function, int priority, guint delayMs) {
    GMainContext* worker = m_worker.load();
    if (!worker)
        return;
    GSource* source = delayMs ? g_timeout_source_new(delayMs) : g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, function, this, nullptr);
    std::lock_guard<std::mutex> lock(m_holdMutex);
    if (m_holdClosed) {
        g_source_unref(source);
        return;
    }
    if (m_holdSource)
        g_source_unref(m_holdSource);
    m_holdSource = source; // keeps our reference, for stop() to destroy it
    g_source_attach(source, worker);
}

gboolean EmulatedTracker::onHoldRound(gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    pid_t group;
    {
        std::lock_guard<std::mutex> lock(tracker->m_mutex);
        if (tracker->m_stopped)
            return G_SOURCE_REMOVE;
    }
    {
        std::lock_guard<std::mutex> lock(tracker->m_holdMutex);
        group = tracker->m_group;
    }
    kill(-group, SIGSTOP);
    // A request written before the stop took hold must be read before the worker counts as
    // quiet: wait until the group has really stopped.
    for (int tries = 0; tries < 10000 && !groupStopped(group); ++tries)
        g_usleep(200);
    tracker->m_groupStopped = true;
    // Lower than the worker's reads and writes: it runs once every answer begun is written
    // and every request sent has been read.
    tracker->scheduleOnWorker(onQuiet, G_PRIORITY_LOW, 0);
    return G_SOURCE_REMOVE;
}

gboolean EmulatedTracker::onQuiet(gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    pid_t group;
    {
        std::lock_guard<std::mutex> lock(tracker->m_holdMutex);
        group = tracker->m_group;
    }
    std::vector<UMockdevIoctlClient*> parked;
    parked.swap(tracker->m_parked);
    tracker->m_groupStopped = false;
    if (parked.empty() || ++tracker->m_holdRounds >= kMaxRounds) {
        tracker->m_holdRounds = 0;
        tracker->deliverHeld(true);
        kill(-group, SIGCONT);
    } else {
        // Caught between a request and its answer: let it run, answer, and try again.
        kill(-group, SIGCONT);
        tracker->scheduleOnWorker(onHoldRound, G_PRIORITY_DEFAULT, kRetryMs);
    }
    for (UMockdevIoctlClient* client : parked) {
        {
            std::lock_guard<std::mutex> lock(tracker->m_mutex);
            if (tracker->m_stopped)
                umockdev_ioctl_client_complete(client, -1, ENODEV);
            else
                tracker->handleIoctl(client);
        }
        g_object_unref(client);
    }
    return G_SOURCE_REMOVE;
}

void EmulatedTracker::deliverHeld(bool stopped) {
    sigset_t held;
    pid_t group;
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        held = m_held;
        group = m_group;
        sigemptyset(&m_held);
        m_holding = false;
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&held, sig) != 1)
            continue;
        if (stopped)
            sendToGroup(group, sig);
        else
            kill(-group, sig);
    }
}
