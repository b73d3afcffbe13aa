/*
 * Jumps are worked out on demand, with no timer: next() catches up on those due since the last
 * request, logs them and picks the sample by the parity of their count. Without an earlier open()
 * they go unlogged.
 */
#include "jumpingstylus.h"

#include <cerrno>
#include <cstring>
#include <ctime>

// Both cross the black above the scene's right side, apart from the quadcopter: the first
// stands upright, the second leans to the right.
const float JumpingStylus::kRayA[3] = {0, 1, 0};
const float JumpingStylus::kRayB[3] = {0.70710678f, 0.70710678f, 0};

// The | 1 keeps the seed from being zero, a state xorshift never leaves.
JumpingStylus::JumpingStylus(int gapMs)
    : m_gapNs(int64_t(gapMs) * 1000000), m_random(uint64_t(nowNs()) | 1) {
    for (int i = 0; i < 2; ++i) {
        m_samples[i] = StylusScript::neutral();
        trackerprotocol::recordTipForRay(i == 0 ? kRayA : kRayB, m_samples[i].tip);
    }
}

JumpingStylus::~JumpingStylus() {
    if (m_log)
        std::fclose(m_log);
}

bool JumpingStylus::open(const std::string& logPath, std::string* error) {
    m_log = std::fopen(logPath.c_str(), "w");
    if (!m_log)
        *error = "cannot write " + logPath + ": " + std::strerror(errno);
    return m_log != nullptr;
}

int64_t JumpingStylus::nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t JumpingStylus::gapNs() {
    // xorshift64: plenty for spreading jumps over a tick.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    // For a 100 ms gap the remainder is 0 to 100000000, giving 100 to 200 ms inclusive.
    return m_gapNs + int64_t(m_random % uint64_t(m_gapNs + 1));
}

StylusReply JumpingStylus::next() {
    const int64_t now = nowNs();
    if (m_nextNs < 0)
        m_nextNs = now + 1000000000;
    // One late request may pass two instants; both are logged, and the ray is back where it was.
    while (m_nextNs <= now) {
        ++m_jumps;
        if (m_log) {
            std::fprintf(m_log, "%ld %lld.%09lld\n", m_jumps, (long long)(m_nextNs / 1000000000),
                         (long long)(m_nextNs % 1000000000));
            std::fflush(m_log);
        }
        // Counted from the planned instant, not from now, so request timing never shifts the
        // schedule.
        m_nextNs += gapNs();
    }
    return {StylusReply::Record, m_samples[m_jumps % 2], StylusScript::kRecordSize};
}
