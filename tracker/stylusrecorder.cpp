#include "stylusrecorder.h"

#include "stylusscript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kHeader[] = "# quadscene stylus recording: one step a tick. "
                       "Replay: trackeremu --stop-at-end --script FILE -- quadscene\n";

} // namespace

StylusRecorder::~StylusRecorder() {
    if (m_fd < 0)
        return;
    if (m_away && !m_cut) {
        const StylusReply gone{StylusReply::Unplug, {}, 0};
        if (m_used > kBufferSize - kStepLineSize)
            flush();
        m_used += writeStep(gone, m_buffer + m_used);
    }
    flush();
    close(m_fd);
}

bool StylusRecorder::open(const char* path, std::string* why) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (m_fd >= 0) {
        flush();
        close(m_fd);
    }
    m_fd = fd;
    m_path = path;
    m_used = 0;
    m_cut = false;
    m_lastFlush = std::chrono::steady_clock::now();
    append(kHeader, int(sizeof kHeader - 1));
    return true;
}

void StylusRecorder::delivered(const void* bytes, int n) {
    // While the tracker is away no request reaches one: its step says how long that lasted.
    if (m_fd < 0 || m_cut || m_away)
        return;
    if (m_used > kBufferSize - kStepLineSize)
        flush();
    m_used += writeStep(replyOfRead(static_cast<const uint8_t*>(bytes), n), m_buffer + m_used);
    flushIfDue();
}

void StylusRecorder::unplugged() {
    if (m_fd < 0 || m_cut || m_away)
        return;
    m_away = true;
    m_awaySince = std::chrono::steady_clock::now();
}

void StylusRecorder::back() {
    if (m_fd < 0 || m_cut || !m_away)
        return;
    m_away = false;
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_awaySince);
    StylusReply gone{StylusReply::Unplug, {}, 0};
    gone.awayMs = int(std::min<long long>(away.count(), 86400000LL));
    if (m_used > kBufferSize - kStepLineSize)
        flush();
    m_used += writeStep(gone, m_buffer + m_used);
    flushIfDue();
}

void StylusRecorder::append(const char* text, int length) {
    std::memcpy(m_buffer + m_used, text, size_t(length));
    m_used += length;
}

void StylusRecorder::flushIfDue() {
    if (m_used >= kFlushFill || std::chrono::steady_clock::now() - m_lastFlush >= kFlushInterval)
        flush();
}

void StylusRecorder::flush() {
    m_lastFlush = std::chrono::steady_clock::now();
    int done = 0;
    while (m_fd >= 0 && done < m_used) {
        const ssize_t n = write(m_fd, m_buffer + done, size_t(m_used - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk must not stop the program, nor fill its error output every tick.
            std::fprintf(stderr,
                         "quadscene: writing the stylus recording %s failed: %s; "
                         "recording stops here\n",
                         m_path.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
            close(m_fd);
            m_fd = -1;
            break;
        }
        done += int(n);
    }
    m_used = 0;
}
