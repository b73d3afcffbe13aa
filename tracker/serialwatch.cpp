// The watch's side of a serial line: a line that hung up is a loss like a USB unplug, and its
// device is opened again, at most once a second, once its node is back and no other program holds
// it.
#include "trackerlink.h"
#include "trackerwatch.h"

#include <unistd.h>

namespace {
const long long kOpenEveryMs = 1000;
} // namespace

TrackerWatch::TrackerWatch(TrackerLink* link, const char* path, int baud)
    : m_link(link), m_library(false), m_hotplug(false), m_callback(0), m_arrived(false),
      m_left(false), m_nextLookMs(nowMs() + kOpenEveryMs),
      m_lastMiss(std::chrono::steady_clock::now()), m_arrivedAbout(m_lastMiss), m_serialPath(path),
      m_serialBaud(baud) {}

TrackerWatch::Change TrackerWatch::checkSerial() {
    if (m_link->m_cnxType == 1) {
        if (!m_link->m_rs232Reply.lost())
            return Unchanged;
        m_link->CloseTrk();
        m_nextLookMs = nowMs() + kOpenEveryMs;
        m_lastMiss = std::chrono::steady_clock::now();
        return Lost;
    }
    const long long now = nowMs();
    if (now < m_nextLookMs)
        return Unchanged;
    m_nextLookMs = now + kOpenEveryMs;
    const auto lookedAt = std::chrono::steady_clock::now();
    // Until the node is back, and this user may open it, there is nothing to open; a connect
    // that fails again for the same reason says nothing new, and so says nothing.
    if (access(m_serialPath.c_str(), R_OK | W_OK) != 0 ||
        m_link->Rs232Connect(m_serialPath.c_str(), m_serialBaud) != 0) {
        m_lastMiss = lookedAt;
        return Unchanged;
    }
    found(lookedAt);
    return Found;
}
