// trackeremu - runs a program against an emulated USB motion tracker.
//
// Usage: trackeremu [--script FILE [--stop-at-end] | --hand] [--log FILE] [--pid ID]
//                   [--node-mode MODE] [--serial LINK] -- PROGRAM [ARGS...]
//        trackeremu --jumps FILE [--jump-gap MS] ... -- PROGRAM [ARGS...]
//        trackeremu --plot RECORDING PICTURE
//
// Builds a umockdev testbed holding the tracker (see emulatedtracker.h), starts PROGRAM with
// libumockdev's preload library and UMOCKDEV_DIR so that its libusb finds the device, serves
// the program's transfers until it ends, removes the testbed and exits with the program's
// status. The stylus script format is described in stylusscript.h; with --hand a window of the
// emulator's own steers the stylus instead (handwindow.h). With --serial the tracker is on a
// serial line instead, a pseudo-terminal that LINK names (serialtracker.h). With --jumps the stylus
// jumps at instants it writes to FILE (jumpingstylus.h), for measuring the program's latency.
// --plot runs no program: it draws a recording into a picture (plotcommand.h).
#include "emulatedtracker.h"
#include "handstylus.h"
#include "handwindow.h"
#include "jumpingstylus.h"
#include "plotcommand.h"
#include "serialtracker.h"
#include "tracker/stylusscript.h"

#include <QApplication>

#include <glib-unix.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char kPreload[] = "libumockdev-preload.so.0";
// Set while the emulator restarts itself under the preload: the LD_PRELOAD it was given.
const char kCallerPreload[] = "TRACKEREMU_CALLER_PRELOAD";

// The example scripts for the binary being run: the source tree's for the one in the build tree,
// which has no installed ones beside it; the installed ones otherwise.
std::string examplesFolder() {
    char self[PATH_MAX], built[PATH_MAX];
    if (realpath("/proc/self/exe", self) && realpath(TRACKEREMU_BUILD_DIR, built)) {
        std::string dir = self;
        dir.erase(dir.find_last_of('/'));
        if (dir == built)
            return TRACKEREMU_SOURCE_SCRIPTS;
    }
    return TRACKEREMU_SCRIPTS;
}

void usage(FILE* out, const char* name) {
    std::fprintf(
        out,
        "usage: %s [--script FILE [--stop-at-end] | --hand] [--log FILE] [--pid ID]\n"
        "       [--node-mode MODE] [--swallow-after N] [--stall-after N] [--serial LINK]\n"
        "       -- PROGRAM [ARGS...]\n"
        "       %s --jumps FILE [--jump-gap MS] [...] -- PROGRAM [ARGS...]\n"
        "       %s --plot RECORDING PICTURE\n"
        "  --script FILE     stylus samples and faults, one step a line\n"
        "  --stop-at-end     when the script has run out, or taken the tracker off the\n"
        "                    bus for good, stop the program (SIGTERM)\n"
        "  --hand            steer the stylus with the mouse and keys, in a window\n"
        "  --jumps FILE      the ray jumps between two directions, each jump's instant\n"
        "                    (monotonic clock, seconds) written to FILE as \"N SECONDS\"\n"
        "  --jump-gap MS     jumps come one to two gaps apart (default 100)\n"
        "  --log FILE        every command the program sends, as raw bytes\n"
        "  --pid ID          USB product id (default 0xEF12; 2 for continuous mode)\n"
        "  --swallow-after N after N poll requests the device hangs: it takes every\n"
        "                    transfer and never answers (a test aid)\n"
        "  --stall-after N   after N poll requests the device stalls: it takes every\n"
        "                    transfer and answers none until it is cancelled (a test aid)\n"
        "  --node-mode MODE  permission bits of the device node, in octal (default\n"
        "                    0666 less the umask); e.g. 0 shows a program run as an\n"
        "                    ordinary user what a tracker it may not open looks like\n"
        "  --serial LINK     the tracker on a serial line: a pseudo-terminal, with LINK\n"
        "                    a symbolic link to it (run the program with --tracker LINK)\n"
        "  --plot RECORDING PICTURE\n"
        "                    run no program: draw a recording (or any script) into\n"
        "                    PICTURE, a .png or .svg file: the stylus path from above,\n"
        "                    the front and the side, coloured by time, presses and\n"
        "                    unplugs marked, over a time line of the button, time-outs,\n"
        "                    short replies and unplugs\n"
        "example scripts: %s\n",
        name, name, name, examplesFolder().c_str());
}

// A whole number from 0 to `max` in the given base (0: decimal, or 0x for hexadecimal).
bool parseNumber(const char* text, int base, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, base);
    return end != text && *end == '\0' && errno != ERANGE && *value >= 0 && *value <= max;
}

bool parseMode(const char* text, int* mode) {
    long v;
    if (!parseNumber(text, 8, 0777, &v))
        return false;
    *mode = int(v);
    return true;
}

bool parseId(const char* text, uint16_t* id) {
    long v;
    if (!parseNumber(text, 0, 0xFFFF, &v))
        return false;
    *id = uint16_t(v);
    return true;
}

// The preload library comes in its own package; without it the program would run against
// the real, empty bus and the failure would look like the program's.
bool preloadInstalled(std::string* where) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&umockdev_testbed_new), &info) || !info.dli_fname)
        return true;
    std::string dir = info.dli_fname;
    dir.erase(dir.find_last_of('/') + 1);
    *where = dir + kPreload;
    return access(where->c_str(), R_OK) == 0;
}

struct Run {
    GMainLoop* loop;
    EmulatedTracker* tracker; // delivers the signals once the program may take them
    pid_t child;              // 0 until the program runs; then also its process group
    int status;               // the program's wait status
    int signaled;             // the last stop signal the emulator got, or 0
};

// The emulated USB device holds a stop signal until the program has no transfer in flight; the
// serial line needs no such care.
void signalProgram(EmulatedTracker* tracker, pid_t group, int sig) {
    if (tracker)
        tracker->signalProgram(group, sig);
    else
        kill(-group, sig);
}

// Every signal whose default would end the emulator and leave its testbed behind. Faults
// (SIGSEGV and the like) are left alone: after one, cleaning up is not safe.
const int kStopSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};

int signalPipe[2] = {-1, -1};

void onStopSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a wake-up; the signal is not lost, only coalesced.
    if (write(signalPipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

// Catches the stop signals (and the real-time ones) through a pipe that the main loop reads.
bool catchStopSignals() {
    if (!g_unix_open_pipe(signalPipe, FD_CLOEXEC, nullptr))
        return false;
    g_unix_set_fd_nonblocking(signalPipe[0], TRUE, nullptr);
    g_unix_set_fd_nonblocking(signalPipe[1], TRUE, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sa.sa_flags = SA_RESTART;
    sigfillset(&sa.sa_mask);
    for (int sig : kStopSignals)
        sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaction(sig, &sa, nullptr);
    return true;
}

void childEnded(GPid, gint status, gpointer data) {
    auto run = static_cast<Run*>(data);
    run->status = status;
    g_main_loop_quit(run->loop);
    QCoreApplication::quit(); // the hand window's loop, when it runs instead
}

// A wrapper such as `sh -c "program; ..."` would pass a signal on to nobody: the whole
// process group the program leads gets it.
gboolean forwardSignals(gint fd, GIOCondition, gpointer data) {
    auto run = static_cast<Run*>(data);
    unsigned char sig;
    while (read(fd, &sig, 1) == 1) {
        run->signaled = sig;
        if (run->child > 0)
            signalProgram(run->tracker, run->child, sig);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    EmulatedTracker::Config config;
    std::string scriptPath;
    // Installed, it goes by another name; its help says which.
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash ? slash + 1 : argv[0];
    bool stopAtEnd = false;
    bool byHand = false;
    std::string serialLink; // empty: the tracker is on the emulated USB bus
    std::string jumpsPath;  // empty: no jumping stylus
    long jumpGapMs = 100;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            usage(stdout, name);
            return 0;
        }
        if (arg == "--stop-at-end") {
            stopAtEnd = true;
            continue;
        }
        if (arg == "--hand") {
            byHand = true;
            continue;
        }
        if (arg == "--plot") {
            if (i != 1 || argc != 4) {
                std::fputs("trackeremu: --plot takes a recording and a picture to write, and "
                           "nothing else\n",
                           stderr);
                usage(stderr, name);
                return 2;
            }
            return plotRecording(argv[2], argv[3]);
        }
        const bool takesValue = arg == "--script" || arg == "--log" || arg == "--pid" ||
                                arg == "--node-mode" || arg == "--serial" ||
                                arg == "--swallow-after" || arg == "--stall-after" ||
                                arg == "--jumps" || arg == "--jump-gap";
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "trackeremu: '%s' needs a value\n", arg.c_str());
            usage(stderr, name);
            return 2;
        }
        if (takesValue) {
            const char* value = argv[++i];
            if (arg == "--script") {
                scriptPath = value;
            } else if (arg == "--log") {
                config.logPath = value;
            } else if (arg == "--serial") {
                serialLink = value;
            } else if (arg == "--jumps") {
                jumpsPath = value;
            } else if (arg == "--jump-gap") {
                if (!parseNumber(value, 10, 60000, &jumpGapMs) || jumpGapMs < 1) {
                    std::fprintf(stderr, "trackeremu: '%s' is not a gap (1 to 60000 ms)\n", value);
                    return 2;
                }
            } else if (arg == "--swallow-after" || arg == "--stall-after") {
                long n;
                if (!parseNumber(value, 10, 1000000000L, &n)) {
                    std::fprintf(stderr, "trackeremu: '%s' is not a count\n", value);
                    return 2;
                }
                (arg == "--stall-after" ? config.stallAfter : config.swallowAfter) = int(n);
            } else if (arg == "--node-mode") {
                if (!parseMode(value, &config.nodeMode)) {
                    std::fprintf(stderr, "trackeremu: '%s' is not a mode (octal, 0 to 0777)\n",
                                 value);
                    return 2;
                }
            } else if (!parseId(value, &config.productId)) {
                std::fprintf(stderr, "trackeremu: '%s' is not a USB id (0 to 0xFFFF)\n", value);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "trackeremu: unknown option '%s'\n", arg.c_str());
        usage(stderr, name);
        return 2;
    }
    if (i >= argc) {
        std::fputs("trackeremu: no program to run; put it after '--'\n", stderr);
        usage(stderr, name);
        return 2;
    }
    char** program = argv + i;
    if (int(byHand) + int(!scriptPath.empty()) + int(!jumpsPath.empty()) > 1) {
        std::fputs(byHand && !scriptPath.empty()
                       ? "trackeremu: --hand and --script both decide the stylus; give one\n"
                       : "trackeremu: --jumps decides the stylus; give no --hand or --script\n",
                   stderr);
        usage(stderr, name);
        return 2;
    }
    // Qt would abort without a display.
    if (byHand && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("trackeremu: --hand opens a window, but DISPLAY is not set; run it in a "
                   "graphical session\n",
                   stderr);
        return 2;
    }
    if (stopAtEnd && scriptPath.empty()) {
        std::fputs("trackeremu: --stop-at-end needs a --script to run out\n", stderr);
        usage(stderr, name);
        return 2;
    }

    StylusScript script;
    std::string error;
    if (!scriptPath.empty() && !script.load(scriptPath, &error)) {
        std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
        return 2;
    }
    // Only a script changed in place since it was checked can fail while it is replayed.
    script.onLateError([](const std::string& why) {
        std::fprintf(stderr, "trackeremu: %s; the script changed during replay and ends here\n",
                     why.c_str());
    });
    std::string preload;
    if (serialLink.empty() && !preloadInstalled(&preload)) {
        std::fprintf(stderr,
                     "trackeremu: %s is missing, so no program can see the emulated device; "
                     "install the umockdev package (scripts/setup.sh does)\n",
                     preload.c_str());
        return 2;
    }

    // umockdev sends udev events only from a process under its own preload: a script that
    // takes the tracker off the bus needs the emulator restarted under it. The program still
    // gets the LD_PRELOAD the emulator was given, with the preload in front.
    config.busEvents = serialLink.empty() && script.unplugs();
    if (config.busEvents) {
        if (const char* caller = std::getenv(kCallerPreload)) {
            if (*caller)
                g_setenv("LD_PRELOAD", caller, TRUE);
            else
                g_unsetenv("LD_PRELOAD");
            g_unsetenv(kCallerPreload);
        } else {
            const char* old = std::getenv("LD_PRELOAD");
            g_setenv(kCallerPreload, old ? old : "", TRUE);
            std::string withPreload = kPreload;
            if (old && *old)
                withPreload += std::string(":") + old;
            g_setenv("LD_PRELOAD", withPreload.c_str(), TRUE);
            execv("/proc/self/exe", argv);
            std::fprintf(stderr, "trackeremu: cannot restart under %s: %s\n", kPreload,
                         std::strerror(errno));
            return 2;
        }
    }

    // A program that goes away mid-transfer must not take the emulator with it.
    std::signal(SIGPIPE, SIG_IGN);

    // From here on a stop signal must not leave the testbed behind: it goes to the program, or
    // ends the emulator cleanly before the program starts.
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE),
                                                          g_main_loop_unref);
    Run run{loop.get(), nullptr, 0, 0, 0};
    if (!catchStopSignals()) {
        std::fprintf(stderr, "trackeremu: cannot set up signal handling: %s\n",
                     std::strerror(errno));
        return 2;
    }
    g_unix_fd_add(signalPipe[0], G_IO_IN, forwardSignals, &run);

    // The end of the script stops the program as a user would, so that it ends cleanly.
    static std::atomic<pid_t> programPid{0};
    static std::atomic<bool> stopped{false};
    static std::atomic<EmulatedTracker*> emulator{nullptr};
    if (stopAtEnd)
        config.sourceFinished = [] {
            stopped = true;
            signalProgram(emulator.load(), programPid, SIGTERM);
        };

    // The hand window runs the event loop; Qt runs on GLib's, so the signal sources above and
    // the child watch below still fire.
    int qtArgc = 1;
    HandStylus hand;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<HandWindow> window;
    if (byHand) {
        app.reset(new QApplication(qtArgc, argv));
        app->setQuitOnLastWindowClosed(false);
        window.reset(new HandWindow(&hand));
        QObject::connect(window.get(), &HandWindow::closed, [] {
            if (programPid > 0) {
                stopped = true;
                signalProgram(emulator.load(), programPid, SIGTERM);
            }
        });
    }

    JumpingStylus jumping{int(jumpGapMs)};
    if (!jumpsPath.empty() && !jumping.open(jumpsPath, &error)) {
        std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
        return 2;
    }
    StylusSource& source = byHand               ? static_cast<StylusSource&>(hand)
                           : !jumpsPath.empty() ? static_cast<StylusSource&>(jumping)
                                                : script;
    std::unique_ptr<EmulatedTracker> usbTracker;
    std::unique_ptr<SerialTracker> serialTracker;
    if (serialLink.empty()) {
        usbTracker.reset(new EmulatedTracker(config, source));
        emulator = usbTracker.get();
        run.tracker = usbTracker.get();
        if (!usbTracker->start(&error)) {
            std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
            return 2;
        }
        std::string ldPreload = kPreload;
        if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
            ldPreload += std::string(":") + old;
        g_setenv("LD_PRELOAD", ldPreload.c_str(), TRUE);
        g_setenv("UMOCKDEV_DIR", usbTracker->rootDir().c_str(), TRUE);
    } else {
        serialTracker.reset(new SerialTracker(
            {serialLink, config.logPath, config.nodeMode, config.sourceFinished}, source));
        if (!serialTracker->start(&error)) {
            std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
            return 2;
        }
    }
    auto stopTracker = [&] {
        if (usbTracker)
            usbTracker->stop();
        if (serialTracker)
            serialTracker->stop();
    };

    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (run.signaled) {
        stopTracker();
        return 128 + run.signaled;
    }

    // The child gets default signal handling back, whatever the emulator changed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program[0], nullptr, &attr, program, environ);
    posix_spawnattr_destroy(&attr);
    g_unsetenv("LD_PRELOAD");
    if (spawned != 0) {
        std::fprintf(stderr, "trackeremu: cannot run %s: %s\n", program[0], std::strerror(spawned));
        return 127;
    }

    run.child = child;
    programPid = child;
    g_child_watch_add(child, childEnded, &run);
    if (window) {
        // Below the program's window, which opens at (100, 100), 800 x 360.
        window->setGeometry(100, 520, 560, 300);
        window->show();
        app->exec();
    } else {
        g_main_loop_run(run.loop);
    }
    stopTracker();

    if (WIFEXITED(run.status))
        return WEXITSTATUS(run.status);
    if (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM && stopped && !run.signaled)
        return 0; // the end of the script, or the stylus window closing, stopped it
    if (WIFSIGNALED(run.status))
        return 128 + WTERMSIG(run.status);
    return 1;
}
