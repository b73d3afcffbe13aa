// bench_replay: what the emulated tracker needs to start replaying a recording of 1 minute, 10
// minutes and 1 hour. Writes each recording as the recorder would (a stylus that never rests,
// one line a 15 ms tick), runs `trackeremu --script FILE -- true` on it and prints the wall time
// to the program's start and back, and the emulator's peak resident memory.
// Run: build/bench/bench_replay
#include "stylusscript.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const int kTicksPerMinute = 4000; // the 15 ms timer

// Returns the file's size in bytes, or -1.
long long writeRecording(const std::string& path, int minutes) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return -1;
    std::fputs("# a stylus that never rests\n", f);
    char line[kStepLineSize];
    for (int i = 0; i < minutes * kTicksPerMinute; ++i) {
        const float t = float(i) * 0.015f;
        StylusReply r{StylusReply::Record,
                      {{10 * std::sin(t), 5 * std::cos(t * 0.7f), 8 * std::sin(t * 1.3f)},
                       {90 * std::sin(t * 0.2f), 45 * std::cos(t * 0.3f), 30 * std::sin(t)},
                       {std::cos(t), std::sin(t) * 0.5f, 0.371f},
                       int(i / 500 % 2)},
                      StylusScript::kRecordSize};
        std::fwrite(line, 1, size_t(writeStep(r, line)), f);
    }
    const long long size = std::ftell(f);
    return std::fclose(f) == 0 ? size : -1;
}

} // namespace

int main() {
    const char* emulator = TRACKEREMU;
    char dir[] = "/tmp/bench_replay.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_replay: mkdtemp");
        return 1;
    }
    std::printf("%-8s %12s %14s %16s\n", "length", "bytes", "start-up (s)", "peak RSS (kB)");
    for (int minutes : {1, 10, 60}) {
        const std::string path = std::string(dir) + "/rec" + std::to_string(minutes) + ".txt";
        const long long size = writeRecording(path, minutes);
        if (size < 0) {
            std::fprintf(stderr, "bench_replay: cannot write %s\n", path.c_str());
            return 1;
        }
        const char* args[] = {emulator, "--script", path.c_str(), "--", "true", nullptr};
        const auto start = Clock::now();
        pid_t child;
        if (posix_spawn(&child, emulator, nullptr, nullptr, const_cast<char**>(args), environ)) {
            std::fprintf(stderr, "bench_replay: cannot run %s\n", emulator);
            return 1;
        }
        int status;
        rusage usage;
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        unlink(path.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_replay: the emulator refused %s\n", path.c_str());
            return 1;
        }
        std::printf("%-8s %12lld %14.2f %16ld\n", (std::to_string(minutes) + " min").c_str(), size,
                    seconds, usage.ru_maxrss);
    }
    rmdir(dir);
    return 0;
}
