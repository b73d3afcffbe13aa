// handstylus.h - HandStylus: a stylus whose sample is set by hand (see handwindow.h) while the
// emulated tracker serves it; every request gets the sample of that moment.
#ifndef QUADSCENE_HANDSTYLUS_H
#define QUADSCENE_HANDSTYLUS_H

#include "tracker/stylusscript.h"

#include <atomic>
#include <mutex>

class HandStylus : public StylusSource {
public:
    HandStylus();

    // On umockdev's worker thread.
    StylusReply next() override;

    // On the window's thread.
    StylusSample sample() const;
    void setSample(const StylusSample& sample);
    long requests() const { return m_requests; }

private:
    mutable std::mutex m_mutex; // the window writes while the worker reads
    StylusSample m_sample;
    std::atomic<long> m_requests{0}; // records served so far
};

#endif
