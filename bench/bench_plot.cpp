// bench_plot: what `trackeremu --plot` needs for recordings of 1 minute, 10 minutes and 1 hour
// (240,000 ticks of 15 ms), to PNG and to SVG. Writes each recording as the recorder would: a
// stylus that never rests, with noise, a press every 8 s, a time-out every 30 s, a short reply
// every 45 s and 2 s off the bus every 20 minutes. Prints the wall time, the emulator's peak
// resident memory and the picture's size; the same memory for every length is the point.
// Run: build/bench/bench_plot
#include "stylusscript.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const int kTicksPerMinute = 4000; // the 15 ms timer

bool writeRecording(const std::string& path, int minutes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fputs("# a stylus that never rests, with faults\n", f);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.05f);
    char line[kStepLineSize];
    for (int i = 0; i < minutes * kTicksPerMinute; ++i) {
        StylusReply r{StylusReply::Record, {}, StylusScript::kRecordSize};
        if (i % (20 * kTicksPerMinute) == 10 * kTicksPerMinute)
            r = {StylusReply::Unplug, {}, 0, 2000};
        else if (i % 2000 == 1000)
            r = {StylusReply::None, {}, 0};
        else if (i % 3000 == 1500)
            r = {StylusReply::Short, {}, 40};
        const float t = float(i) * 0.015f;
        r.sample = {{10 * std::sin(t * 0.3f) + noise(random),
                     5 * std::cos(t * 0.2f) + noise(random),
                     8 * std::sin(t * 0.13f) + noise(random)},
                    {0, 0, 0},
                    {std::cos(t), std::sin(t) * 0.5f, 0.371f},
                    int(i % 533 < 100)};
        std::fwrite(line, 1, size_t(writeStep(r, line)), f);
    }
    return std::fclose(f) == 0;
}

} // namespace

int main() {
    const char* emulator = TRACKEREMU;
    char dir[] = "/tmp/bench_plot.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_plot: mkdtemp");
        return 1;
    }
    std::printf("%-8s %-4s %12s %10s %16s %14s\n", "length", "to", "recording", "time (s)",
                "peak RSS (kB)", "picture (B)");
    for (int minutes : {1, 10, 60}) {
        const std::string path = std::string(dir) + "/rec" + std::to_string(minutes) + ".txt";
        if (!writeRecording(path, minutes)) {
            std::fprintf(stderr, "bench_plot: cannot write %s\n", path.c_str());
            return 1;
        }
        struct stat recording;
        stat(path.c_str(), &recording);
        for (const char* kind : {"png", "svg"}) {
            const std::string picture = std::string(dir) + "/plot." + kind;
            const char* args[] = {emulator, "--plot", path.c_str(), picture.c_str(), nullptr};
            const auto start = Clock::now();
            pid_t child;
            if (posix_spawn(&child, emulator, nullptr, nullptr, const_cast<char**>(args),
                            environ)) {
                std::fprintf(stderr, "bench_plot: cannot run %s\n", emulator);
                return 1;
            }
            int status;
            rusage usage;
            wait4(child, &status, 0, &usage);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            struct stat drawn;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                stat(picture.c_str(), &drawn) != 0) {
                std::fprintf(stderr, "bench_plot: the emulator could not draw %s\n", path.c_str());
                return 1;
            }
            unlink(picture.c_str());
            std::printf("%-8s %-4s %12lld %10.2f %16ld %14lld\n",
                        (std::to_string(minutes) + " min").c_str(), kind,
                        (long long)recording.st_size, seconds, usage.ru_maxrss,
                        (long long)drawn.st_size);
        }
        unlink(path.c_str());
    }
    rmdir(dir);
    return 0;
}
