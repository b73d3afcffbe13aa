/*
 * Plays the tracker from GLib callbacks on one main context, which is why they share their state
 * without locks. start() makes the terminal and link through plugIn(); onReadable() then cuts
 * incoming bytes into commands, and poll() takes a reply from the source and queues it in m_out,
 * which the onPace() timer drains at line speed. An unplug step closes the terminal in the middle
 * of that chain and may arm onReturn(), which calls plugIn() again. A negative m_master means off
 * the line.
 */
#include "serialtracker.h"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Stamped with the monotonic clock, as the USB device's lines are.
void say(const char* what) {
    std::fprintf(stderr, "trackeremu: [%.3f] %s\n", double(g_get_monotonic_time()) / 1e6, what);
}

struct Speed {
    speed_t code;
    int bits;
};
const Speed kSpeeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},    {B9600, 9600},
                         {B19200, 19200},   {B38400, 38400},   {B57600, 57600},  {B115200, 115200},
                         {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};

} // namespace

SerialTracker::SerialTracker(const Config& config, StylusSource& source)
    : m_config(config), m_source(source) {}

SerialTracker::~SerialTracker() {
    stop();
}

// Opens the log before the terminal, so that no command can arrive without it; when plugIn()
// fails, stop() closes it again.
bool SerialTracker::start(std::string* error) {
    if (!m_config.logPath.empty()) {
        m_logFd = open(m_config.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_logFd < 0) {
            *error = "cannot write the log " + m_config.logPath + ": " + std::strerror(errno);
            return false;
        }
    }
    // A source that begins unplugged gives up its first step here, and start() succeeds with no
    // link yet. If the terminal cannot be made later, onReturn() just prints why.
    if (m_source.startsUnplugged()) {
        m_returnSource = g_timeout_add(guint(m_source.next().awayMs), onReturn, this);
        return true;
    }
    if (!plugIn(error)) {
        stop();
        return false;
    }
    return true;
}

void SerialTracker::stop() {
    if (m_returnSource)
        g_source_remove(m_returnSource);
    m_returnSource = 0;
    // Tested before closeTerminal() sets m_master to -1. With no terminal up there is no link of
    // ours, so a path that plugIn() refused stays as it was.
    if (m_master >= 0)
        unlink(m_config.linkPath.c_str());
    closeTerminal();
    if (m_logFd >= 0)
        close(m_logFd);
    m_logFd = -1;
}

bool SerialTracker::plugIn(std::string* error) {
    struct stat there;
    // lstat() looks at the link itself, so a stale one whose terminal is gone is still found and
    // replaced.
    if (lstat(m_config.linkPath.c_str(), &there) == 0) {
        if (!S_ISLNK(there.st_mode)) {
            *error = m_config.linkPath + " exists and is not a symbolic link; name another";
            return false;
        }
        unlink(m_config.linkPath.c_str());
    }
    char name[128];
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        closeTerminal();
        return false;
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        closeTerminal();
        return false;
    }
    // Until the program sets its own, a raw line: no echo of what it sends.
    termios raw;
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    if (m_config.nodeMode >= 0 && fchmod(m_slave, mode_t(m_config.nodeMode)) != 0) {
        *error = std::string("cannot set the mode of ") + name + ": " + std::strerror(errno);
        closeTerminal();
        return false;
    }
    // The link comes last, when the terminal is raw and has its mode: a program waiting for the
    // path cannot open it half set up.
    if (symlink(name, m_config.linkPath.c_str()) != 0) {
        *error = "cannot make the link " + m_config.linkPath + ": " + std::strerror(errno);
        closeTerminal();
        return false;
    }
    m_readSource = g_unix_fd_add(m_master, G_IO_IN, onReadable, this);
    return true;
}

// Works on a half-made terminal too, as plugIn() needs on failure. Sources go before the
// descriptors they use; unsent replies and a partly read command are dropped, but m_sequence
// carries on across an unplug.
void SerialTracker::closeTerminal() {
    for (guint* source : {&m_readSource, &m_paceSource})
        if (*source)
            g_source_remove(*source);
    m_readSource = m_paceSource = 0;
    for (int* fd : {&m_master, &m_slave})
        if (*fd >= 0)
            close(*fd);
    m_master = m_slave = -1;
    m_outLength = m_outSent = 0;
    m_inCommand = false;
    m_commandLength = 0;
}

void SerialTracker::unplug(int awayMs) {
    closeTerminal();
    unlink(m_config.linkPath.c_str());
    say("tracker off the line");
    if (awayMs >= 0)
        m_returnSource = g_timeout_add(guint(awayMs), onReturn, this);
}

gboolean SerialTracker::onReturn(gpointer self) {
    auto tracker = static_cast<SerialTracker*>(self);
    // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first; stop() would
    // otherwise remove an id that is gone.
    tracker->m_returnSource = 0;
    std::string error;
    if (tracker->plugIn(&error))
        say("tracker on the line");
    else
        std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
    return G_SOURCE_REMOVE;
}

gboolean SerialTracker::onReadable(gint fd, GIOCondition, gpointer self) {
    auto tracker = static_cast<SerialTracker*>(self);
    char bytes[256];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0)
        return G_SOURCE_CONTINUE; // the slave is held open: no hang-up on this side
    if (tracker->m_logFd >= 0 && write(tracker->m_logFd, bytes, size_t(n)) != n)
        std::fprintf(stderr, "trackeremu: writing the log failed: %s\n", std::strerror(errno));
    // command() can unplug the tracker, so m_master is tested before each byte: what follows in
    // the same read is logged but not acted on.
    for (ssize_t i = 0; i < n && tracker->m_master >= 0; ++i) {
        const char b = bytes[i];
        if (!tracker->m_inCommand) {
            if (trackerprotocol::isOneByteCommand(b)) {
                tracker->command(&b, 1);
                continue;
            }
            tracker->m_inCommand = true;
            tracker->m_commandLength = 0;
        }
        // Bytes past kMaxCommand are dropped, but the end byte is still looked for: a command of
        // 200 bytes keeps its first 128 and ends where it should.
        if (tracker->m_commandLength < kMaxCommand)
            tracker->m_command[tracker->m_commandLength++] = b;
        if (b == trackerprotocol::kCommandEnd) {
            tracker->m_inCommand = false;
            tracker->command(tracker->m_command, tracker->m_commandLength);
        }
    }
    // An unplug while reading closed the descriptor and removed this source with it.
    return tracker->m_master >= 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void SerialTracker::command(const char* bytes, int length) {
    // The set-up's commands need no answer; streaming is the USB device's alone.
    if (length > 0 && bytes[0] == trackerprotocol::kPollCommand)
        poll();
}

void SerialTracker::poll() {
    if (m_config.sourceFinished && m_source.finished()) {
        if (!m_sourceEnded) {
            m_sourceEnded = true;
            m_config.sourceFinished();
        }
        return;
    }
    const StylusReply reply = m_source.next();
    if (reply.kind == StylusReply::None)
        return;
    if (reply.kind == StylusReply::Unplug)
        return unplug(reply.awayMs);
    uint8_t record[StylusScript::kRecordSize];
    // Built whole and numbered even when reply.bytes then cuts it short.
    buildRecord(reply.sample, ++m_sequence, trackerprotocol::kReadEndpoint, record);

    // Bytes already sent leave the front; the next to go keeps its time.
    const double usPerByte = 10e6 / bitsPerSecond();
    // An empty queue starts a new clock. Otherwise the start moves on by the time of the bytes
    // removed: at 9600 bits a second a byte takes about 1042 us, so dropping 16 sent bytes moves
    // it about 16.7 ms, and onPace() still counts from the front of m_out.
    if (m_outLength == 0) {
        m_sendStartUs = g_get_monotonic_time();
    } else if (m_outSent > 0) {
        std::memmove(m_out, m_out + m_outSent, size_t(m_outLength - m_outSent));
        m_outLength -= m_outSent;
        m_sendStartUs += gint64(m_outSent * usPerByte);
        m_outSent = 0;
    }
    const int n = std::min(reply.bytes, kMaxPending - m_outLength);
    std::memcpy(m_out + m_outLength, record, size_t(std::max(0, n)));
    m_outLength += std::max(0, n);
    startSending();
}

void SerialTracker::startSending() {
    if (!m_paceSource && m_outLength > m_outSent)
        m_paceSource = g_timeout_add(1, onPace, this);
}

gboolean SerialTracker::onPace(gpointer self) {
    auto tracker = static_cast<SerialTracker*>(self);
    const double elapsedUs = double(g_get_monotonic_time() - tracker->m_sendStartUs);
    // Whole bytes due since m_sendStartUs: 5 ms at 9600 gives 4.8, so 4. A short or refused write
    // leaves m_outSent behind, and the next tick tries the rest.
    const int due =
        std::min(tracker->m_outLength, int(elapsedUs * tracker->bitsPerSecond() / 10e6));
    if (due > tracker->m_outSent) {
        const ssize_t n = write(tracker->m_master, tracker->m_out + tracker->m_outSent,
                                size_t(due - tracker->m_outSent));
        if (n > 0)
            tracker->m_outSent += int(n);
    }
    if (tracker->m_outSent < tracker->m_outLength)
        return G_SOURCE_CONTINUE;
    tracker->m_outLength = tracker->m_outSent = 0;
    tracker->m_paceSource = 0;
    return G_SOURCE_REMOVE;
}

int SerialTracker::bitsPerSecond() const {
    termios t;
    // The settings belong to the terminal, so the slave held here shows the speed the program set
    // through its own descriptor. A closed terminal or an unlisted speed counts as 115200.
    if (m_slave >= 0 && tcgetattr(m_slave, &t) == 0) {
        const speed_t code = cfgetospeed(&t);
        for (const Speed& s : kSpeeds)
            if (s.code == code)
                return s.bits;
    }
    return 115200;
}
