#include "serialreply.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

long long nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Errors that say the device is gone for good: an adapter pulled, a line hung up.
bool gone(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

} // namespace

SerialTiming SerialReply::timing(int baud, int requestBytes, int replyBytes, int tickMs) {
    SerialTiming t;
    t.lineMs = (requestBytes + replyBytes) * 10 * 1000.0 / baud;
    // The margin covers the tracker's answering and an adapter's own latency (16 ms is usual).
    t.timeoutMs = std::max(kUsbTimeoutMs, int(std::ceil(t.lineMs)) + kMarginMs);
    t.ticksPerSecond = 1000.0 / std::max(double(tickMs), t.lineMs);
    return t;
}

void SerialReply::setReply(int bytes, int timeoutMs) {
    m_bytes = std::max(0, bytes);
    m_timeoutMs = std::max(0, timeoutMs);
}

void SerialReply::noteFailure(int error) {
    if (gone(error))
        m_lost = true;
}

void SerialReply::drop(int fd) {
    // The kernel's buffer goes at once; what a driver still held reaches it only now.
    tcflush(fd, TCIFLUSH);
    char sink[256];
    for (;;) {
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n > 0)
            continue;
        if (n == 0)
            m_lost = true; // end of file: the other end hung up
        else if (errno == EINTR)
            continue;
        else
            noteFailure(errno);
        return;
    }
}

int SerialReply::request(int fd, const void* data, int len) {
    if (len < 0)
        return 0;
    // The rest of a late reply and the reply to this request share one deadline, so that a
    // poll waits one time-out at most.
    m_replyDeadlineNs = nowNs() + m_timeoutMs * 1000000LL;
    if (m_owed > 0) {
        unsigned char tail[256];
        bool failed = false;
        gather(fd, tail, std::min(m_owed, int(sizeof tail)), std::min(m_owed, int(sizeof tail)),
               m_replyDeadlineNs, &failed);
        m_owed = 0;
    }
    drop(fd);
    const ssize_t n = ::write(fd, data, size_t(len));
    if (n < 0)
        noteFailure(errno);
    return int(n);
}

int SerialReply::read(int fd, void* buf, int maxLen) {
    if (maxLen <= 0)
        return 0;
    const int whole = std::min(m_bytes, maxLen);
    bool failed = false;
    const long long deadline =
        m_replyDeadlineNs ? m_replyDeadlineNs : nowNs() + m_timeoutMs * 1000000LL;
    m_replyDeadlineNs = 0;
    const int got = gather(fd, static_cast<unsigned char*>(buf), maxLen, whole, deadline, &failed);
    m_owed = got > 0 && got < whole && !failed ? whole - got : 0;
    return got == 0 && failed ? -1 : got;
}

int SerialReply::gather(int fd, unsigned char* buf, int maxLen, int want, long long deadlineNs,
                        bool* failed) {
    int got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buf + got, size_t(maxLen - got));
        if (n > 0) {
            got += int(n);
            continue;
        }
        if (n == 0) {
            m_lost = true;
            *failed = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            noteFailure(errno);
            *failed = true;
            break;
        }
        const long long left = deadlineNs - nowNs();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, int((left + 999999) / 1000000));
        if (ready < 0 && errno != EINTR) {
            *failed = true;
            break;
        }
        // A hang-up with nothing left to read; with bytes left, the read above takes them first.
        if (ready > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            m_lost = true;
            *failed = true;
            break;
        }
    }
    return got;
}
