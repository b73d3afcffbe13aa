// bench_recorder: what recording the stylus costs a tick. Times StylusRecorder::delivered on
// records of arbitrary floats (the worst case for the shortest-digits search) and on the
// round numbers of a script, against a bare copy of the record, and counts the writes; then the
// longest tick, flushes included, into a file and into a pipe whose reader stopped reading.
// Run: build/bench/bench_recorder
#include "stylusscript.h"
#include "tracker/stylusrecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int kCalls = 20000;

std::vector<std::vector<uint8_t>> records(bool arbitrary) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-100, 100);
    std::vector<std::vector<uint8_t>> out(256, std::vector<uint8_t>(100));
    for (auto& r : out) {
        StylusSample s;
        for (int i = 0; i < 3; ++i) {
            s.pos[i] = arbitrary ? spread(random) : float(int(spread(random)));
            s.euler[i] = arbitrary ? spread(random) : 0;
            s.tip[i] = arbitrary ? spread(random) / 100 : -0.33333f;
        }
        s.button = 1;
        buildRecord(s, 1, trackerprotocol::kReadEndpoint, r.data());
    }
    return out;
}

double nsPerCall(const std::vector<std::vector<uint8_t>>& rs, StylusRecorder* recorder) {
    volatile uint8_t sink = 0;
    uint8_t copy[100];
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        const auto& r = rs[size_t(i) % rs.size()];
        if (recorder) {
            recorder->delivered(r.data(), 72);
        } else {
            std::copy(r.begin(), r.end(), copy);
            sink = sink + copy[i % 100];
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kCalls;
}

struct TickTimes {
    double longestUs, p99Us; // wall time: a write that waited shows here, and so does preemption
    int recorded;            // ticks before the recording stopped
};

// The time each tick spent in the recorder, over enough ticks to fill a pipe and the recorder's
// buffer; each 16th tick flushes, as 250 ms of 15 ms ticks do.
TickTimes tickTimes(const char* path) {
    StylusRecorder recorder;
    std::string why;
    if (!recorder.open(path, &why)) {
        std::fprintf(stderr, "bench_recorder: %s\n", why.c_str());
        std::exit(1);
    }
    const auto rs = records(true);
    std::vector<double> us(4000);
    TickTimes t{0, 0, 0};
    for (size_t i = 0; i < us.size(); ++i) {
        const auto start = Clock::now();
        recorder.delivered(rs[i % rs.size()].data(), 72);
        if (i % 16 == 15)
            recorder.flush();
        us[i] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (recorder.isOpen())
            t.recorded = int(i + 1);
    }
    std::sort(us.begin(), us.end());
    t.longestUs = us.back();
    t.p99Us = us[us.size() * 99 / 100];
    return t;
}

} // namespace

int main() {
    char dir[] = "/tmp/bench_recorder.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_recorder: mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/r.txt";
    const double bare = nsPerCall(records(true), nullptr);
    for (bool arbitrary : {true, false}) {
        StylusRecorder recorder;
        std::string why;
        if (!recorder.open(path.c_str(), &why)) {
            std::fprintf(stderr, "bench_recorder: %s\n", why.c_str());
            return 1;
        }
        const double ns = nsPerCall(records(arbitrary), &recorder);
        recorder.flush();
        struct stat st;
        stat(path.c_str(), &st);
        const double bytesPerTick = double(st.st_size) / kCalls;
        std::printf("%s floats: %.2f us a tick (%.0fx a bare copy of the record, %.3f%% of a 15 ms "
                    "tick), %.0f bytes a tick\n",
                    arbitrary ? "arbitrary" : "script-like", ns / 1000, ns / bare, 100 * ns / 15e6,
                    bytesPerTick);
    }
    std::printf("at 66.7 ticks a second: one write every %lld ms (at most %.1f a second)\n",
                static_cast<long long>(StylusRecorder::kFlushInterval.count()),
                1000.0 / double(StylusRecorder::kFlushInterval.count()));
    const TickTimes file = tickTimes(path.c_str());
    int stalled[2];
    if (pipe(stalled) != 0) {
        std::perror("bench_recorder: pipe");
        return 1;
    }
    // Its reader never reads: the recording stops once the pipe and the buffer are full.
    const TickTimes held = tickTimes(("/proc/self/fd/" + std::to_string(stalled[1])).c_str());
    std::printf("a tick in the recorder, 4000 ticks: into a file %.0f us at most (99%% within "
                "%.0f us); into a pipe whose reader stopped %.0f us at most (99%% within %.0f us), "
                "recording %d ticks before it gave up\n",
                file.longestUs, file.p99Us, held.longestUs, held.p99Us, held.recorded);
    close(stalled[0]);
    close(stalled[1]);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
