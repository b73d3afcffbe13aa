#include "ticktimes.h"

#include <cerrno>
#include <cstring>
#include <ctime>

std::FILE* TickTimes::s_file = nullptr;
int64_t TickTimes::s_ns[TickTimes::kPoints] = {};

bool TickTimes::open(const char* path, std::string* error) {
    s_file = std::fopen(path, "w");
    if (!s_file) {
        *error = std::string("cannot write the tick times ") + path + ": " + std::strerror(errno);
        return false;
    }
    // A line a tick: the reader may stop the program at any moment.
    std::setvbuf(s_file, nullptr, _IOLBF, 0);
    return true;
}

void TickTimes::stamp(Point point) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // A tick whose frame was never drawn (the window not yet shown) leaves no marks behind.
    if (point == Tick)
        for (int64_t& v : s_ns)
            v = 0;
    s_ns[point] = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    if (point != Swap)
        return;
    if (s_ns[Tick]) {
        char line[128];
        int n = 0;
        for (int i = 0; i < kPoints; ++i) {
            const int64_t v = s_ns[i];
            n += v ? std::snprintf(line + n, sizeof line - size_t(n), "%s%lld.%09lld", i ? " " : "",
                                   (long long)(v / 1000000000), (long long)(v % 1000000000))
                   : std::snprintf(line + n, sizeof line - size_t(n), "%s-", i ? " " : "");
        }
        std::fprintf(s_file, "%s\n", line);
    }
    for (int64_t& v : s_ns)
        v = 0;
}
