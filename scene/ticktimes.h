// ticktimes.h - TickTimes: when each tick began, sent its poll, had its read back and swapped its
// frame, on the monotonic clock, one line a tick into a file, for measuring where a stylus
// movement's time goes. Off unless a file is opened; off, a mark is one test of a pointer.
//
// A line is "TICK POLL READ SWAP", each in seconds with nanoseconds; POLL and READ are "-" for a
// tick that sent no poll (no tracker, or the tick that greets a tracker come back). Frames that
// no tick started (keys, the camera panel) leave no line.
#ifndef QUADSCENE_TICKTIMES_H
#define QUADSCENE_TICKTIMES_H

#include <cstdint>
#include <cstdio>
#include <string>

class TickTimes {
public:
    enum Point { Tick, Poll, Read, Swap, kPoints };

    // Starts writing to `path`; on failure says why.
    static bool open(const char* path, std::string* error);

    static void mark(Point point) {
        if (s_file)
            stamp(point);
    }

private:
    static void stamp(Point point);

    static std::FILE* s_file;     // null: off
    static int64_t s_ns[kPoints]; // this tick's marks so far, 0 for none
};

#endif
