#include "stylusrecorder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A comment line: the reader skips it, so recordings made under another header replay the same.
const char kHeader[] = "# quadscene stylus recording: one step a tick. "
                       "Replay: quadscene-trackeremu --stop-at-end --script FILE -- quadscene\n";

// How much of text[0, n) ends on a line end.
int wholeLines(const char* text, int n) {
    while (n > 0 && text[n - 1] != '\n')
        --n;
    return n;
}

// How long ago this process started (to the kernel's clock tick), or -1 if unknown.
long long processAgeMs() {
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    // Field 22, counted from after the command name, which may hold spaces and parentheses.
    const char* field = std::strrchr(text, ')');
    for (int i = 2; field && i < 22; ++i)
        field = std::strchr(field + 1, ' ');
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now;
    if (!field || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const unsigned long long started = std::strtoull(field + 1, nullptr, 10);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000 - (long long)(started * 1000 / ticks);
}

} // namespace

StylusRecorder::~StylusRecorder() {
    finish();
}

bool StylusRecorder::open(const char* path, std::string* why) {
    // Without O_NONBLOCK a FIFO nobody reads would hold the open for ever; O_TRUNC would
    // empty a file another recorder holds before its lock could say so.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = errno == ENXIO ? "it is a FIFO that no program reads" : std::strerror(errno);
        return false;
    }
    struct stat st;
    const char* refused = nullptr;
    // Anything but a regular file stays non-blocking: a reader that stops must not stop a tick.
    if (fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0))
        refused = std::strerror(errno);
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        refused =
            errno == EWOULDBLOCK ? "another program is recording into it" : std::strerror(errno);
    else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        refused = std::strerror(errno);
    const int headerSize = int(sizeof kHeader - 1);
    bool headerWaits = false;
    if (!refused) {
        // A file that cannot be written is found now, before anything starts.
        const ssize_t n = write(fd, kHeader, size_t(headerSize));
        if (n < 0 && errno == EAGAIN) {
            // A reader that is behind already: the header goes first when it catches up.
            headerWaits = true;
        } else if (n != ssize_t(headerSize)) {
            refused = n < 0 ? std::strerror(errno) : "the header could not be written whole";
            if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
                // The reason above is the one to give.
            }
        }
    }
    if (refused) {
        *why = refused;
        close(fd);
        return false;
    }
    finish();
    m_fd = fd;
    m_path = path;
    m_regular = S_ISREG(st.st_mode);
    m_fileBytes = headerWaits ? 0 : headerSize;
    m_failed = false;
    if (headerWaits)
        std::memcpy(m_buffer, kHeader, size_t(headerSize));
    m_used = headerWaits ? headerSize : 0;
    m_cut = false;
    m_away = false;
    m_lastFlush = std::chrono::steady_clock::now();
    return true;
}

void StylusRecorder::delivered(const void* bytes, int n) {
    // While the tracker is away no request reaches one: its step says how long that lasted.
    if (m_fd < 0 || m_cut || m_away)
        return;
    appendStep(replyOfRead(static_cast<const uint8_t*>(bytes), n));
    flushIfDue();
}

void StylusRecorder::unplugged() {
    if (m_fd < 0 || m_cut || m_away)
        return;
    m_away = true;
    m_awaySince = std::chrono::steady_clock::now();
}

void StylusRecorder::absentFromTheStart() {
    unplugged();
    // Replayed, the absence starts with the program, so the program's start-up is part of it.
    const long long ageMs = processAgeMs();
    if (ageMs > 0)
        m_awaySince -= std::chrono::milliseconds(ageMs);
}

void StylusRecorder::back(std::chrono::steady_clock::time_point at) {
    if (m_fd < 0 || m_cut || !m_away)
        return;
    m_away = false;
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(at, m_awaySince) - m_awaySince);
    StylusReply gone{StylusReply::Unplug, {}, 0};
    gone.awayMs = int(std::min<long long>(away.count(), 86400000LL));
    appendStep(gone);
    flushIfDue();
}

void StylusRecorder::finish() {
    if (m_fd < 0)
        return;
    // An absence that began before a stop was asked for lasted to the end.
    if (m_away)
        appendStep(StylusReply{StylusReply::Unplug, {}, 0});
    m_away = false;
    flush();
    if (m_fd >= 0 && m_used > 0)
        waitForReader();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void StylusRecorder::waitForReader() {
    const auto deadline = std::chrono::steady_clock::now() + kFinishWait;
    while (m_fd >= 0 && m_used > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!m_writing.exchange(true)) {
                fail("its reader does not keep up");
                m_writing = false;
            }
            return;
        }
        pollfd ready{m_fd, POLLOUT, 0};
        if (poll(&ready, 1, int(left.count()) + 1) > 0)
            flush();
    }
}

void StylusRecorder::appendStep(const StylusReply& step) {
    if (m_used > kBufferSize - kStepLineSize)
        flush();
    if (m_fd < 0)
        return;
    if (m_used > kBufferSize - kStepLineSize) {
        // A whole buffer the reader has not taken: the tick does not wait for it.
        if (!m_writing.exchange(true)) {
            fail("its reader does not keep up");
            m_writing = false;
        }
        return;
    }
    // The length is published only once the line is whole, for writeOutNow.
    m_used.store(m_used.load(std::memory_order_relaxed) + writeStep(step, m_buffer + m_used),
                 std::memory_order_release);
}

void StylusRecorder::flushIfDue() {
    if (m_used >= kFlushFill || std::chrono::steady_clock::now() - m_lastFlush >= kFlushInterval)
        flush();
}

void StylusRecorder::flush() {
    m_lastFlush = std::chrono::steady_clock::now();
    if (m_fd < 0 || m_used == 0)
        return;
    // Taken by a stop signal's writeOutNow: the program is ending, and the lines are its.
    if (m_writing.exchange(true))
        return;
    const int used = m_used;
    const int done = writeLines(used);
    const int error = errno;
    if (done < used && error == EAGAIN) {
        // A reader that is behind: what it has not taken goes first next time.
        std::memmove(m_buffer, m_buffer + done, size_t(used - done));
        m_used = used - done;
    } else {
        m_used = 0;
        if (done < used)
            fail(error ? std::strerror(error) : "nothing written");
    }
    m_writing = false;
}

void StylusRecorder::writeOutNow() noexcept {
    if (m_fd < 0 || m_writing.exchange(true))
        return;
    // What a reader that is behind does not take now is lost; the lines it gets are whole.
    writeLines(m_used.load(std::memory_order_acquire));
    // Left taken: nothing else writes before the program ends.
}

int StylusRecorder::writeLines(int used) noexcept {
    int done = 0;
    while (done < used) {
        // Into a pipe, a write of at most PIPE_BUF bytes is whole or not at all; so is each
        // line when the reader goes away or falls behind.
        int chunk = used - done;
        if (!m_regular && chunk > PIPE_BUF)
            chunk = wholeLines(m_buffer + done, PIPE_BUF);
        const ssize_t n = write(m_fd, m_buffer + done, size_t(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0;
            const int error = errno;
            // A line cut short by a full disk goes, so that the file still replays.
            const int whole = wholeLines(m_buffer, done);
            if (m_regular && whole < done && ftruncate(m_fd, off_t(m_fileBytes + whole)) != 0) {
                // Nothing more can be done; the failure is reported.
            }
            m_fileBytes += m_regular ? whole : done;
            errno = error;
            return m_regular ? whole : done;
        }
        done += int(n);
    }
    m_fileBytes += done;
    return done;
}

void StylusRecorder::fail(const char* reason) {
    // A full disk must not stop the program, nor fill its error output every tick.
    std::fprintf(stderr,
                 "quadscene: writing the stylus recording %s failed: %s; recording stops here\n",
                 m_path.c_str(), reason);
    close(m_fd);
    m_fd = -1;
    m_used = 0;
    m_failed = true;
}
