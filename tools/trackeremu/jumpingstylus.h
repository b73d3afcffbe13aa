// jumpingstylus.h - JumpingStylus: a stylus that holds still and jumps, for measuring how late
// the program's picture follows it.
//
// The ray swings between two directions (kRayA, kRayB) at instants the stylus sets itself on
// the monotonic clock: the first a second after the first request, each later one a random
// time of one to two gaps after the one before, so that jumps fall at every point of the
// program's tick. Every request gets the sample of its own moment. Each jump is written to the
// log as "N SECONDS" (N from 1, its instant in seconds of CLOCK_MONOTONIC with nanoseconds);
// after a jump the ray points along kRayB when N is odd and kRayA when N is even.
#ifndef QUADSCENE_JUMPINGSTYLUS_H
#define QUADSCENE_JUMPINGSTYLUS_H

#include "tracker/stylusscript.h"

#include <cstdint>
#include <cstdio>
#include <string>

class JumpingStylus : public StylusSource {
public:
    // Scene directions of the ray before the first jump and after it.
    static const float kRayA[3];
    static const float kRayB[3];

    explicit JumpingStylus(int gapMs);
    ~JumpingStylus() override;

    JumpingStylus(const JumpingStylus&) = delete;
    JumpingStylus& operator=(const JumpingStylus&) = delete;

    // Opens the log; on failure says why.
    bool open(const std::string& logPath, std::string* error);

    // On the thread that serves the program's requests.
    StylusReply next() override;

private:
    static int64_t nowNs();
    int64_t gapNs(); // one to two gaps, uniformly

    int64_t m_gapNs;       // the shortest time between two jumps
    int64_t m_nextNs = -1; // the next jump's instant; -1 before the first request
    long m_jumps = 0;      // jumps so far
    uint64_t m_random;     // state of the generator of the gaps
    std::FILE* m_log = nullptr;
    StylusSample m_samples[2]; // the ray along kRayA, along kRayB
};

#endif
