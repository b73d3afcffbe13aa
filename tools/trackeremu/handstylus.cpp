/*
 * Hands out the same sample for each request until the window replaces it, copying it whole under
 * the mutex so none is seen half changed.
 */
#include "handstylus.h"

HandStylus::HandStylus() : m_sample(StylusScript::neutral()) {}

StylusReply HandStylus::next() {
    ++m_requests;
    std::lock_guard<std::mutex> lock(m_mutex);
    return {StylusReply::Record, m_sample, StylusScript::kRecordSize};
}

StylusSample HandStylus::sample() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sample;
}

void HandStylus::setSample(const StylusSample& sample) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sample = sample;
}
