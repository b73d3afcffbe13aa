// bench_filter: the stylus filter with its defaults on a stylus held still with noise of
// sigma 0.05 tracker units per axis, then moving steadily at 20 units a second. Prints the
// carry's spread while still as a ratio to the unfiltered carry's, and its lag on the move in
// ticks; beside it, a plain exponential smoothing (the filter with beta 0) whose cut-off is
// tuned to the same spread, and its lag.
// First on the filter alone, fed at the 15 ms tick with the time steps of a real timer; then,
// on a display and with the emulated tracker built, on the real program, whose carry lines are
// compared with those of the same stylus unfiltered.
// Run: scripts/with-xvfb.sh build/bench/bench_filter
#include "stylusfilter.h"
#include "stylusscript.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const double kSigma = 0.05;     // tracker units, per axis
const double kSpeed = 20;       // tracker units per second
const double kTick = 0.015;     // seconds
const int kStill = 400;         // records held still after the press
const int kSettle = 100;        // of them, left out of the spread: the filter settles
const int kMove = 100;          // records moving, after the still ones
const int kMoveSettle = 40;     // of them, left out of the lag: the filter catches up
const double kCarryScale = 0.2; // carry units per tracker unit
// Where the stylus is while the ray points at the quadcopter.
const float kStart[3] = {5, 3, -2};
const float kTipAimed[3] = {-0.928f, 0, 0.371f};

using Carry = std::vector<std::vector<double>>; // per record after the press: x, y, z

struct Figures {
    double spreadRatio; // filtered spread / unfiltered spread, while still
    double lagTicks;    // on the move
};

double spread(const Carry& c, int from, int to) {
    double total = 0;
    for (int axis = 0; axis < 3; ++axis) {
        double mean = 0, square = 0;
        for (int k = from; k < to; ++k)
            mean += c[k][axis];
        mean /= to - from;
        for (int k = from; k < to; ++k)
            square += (c[k][axis] - mean) * (c[k][axis] - mean);
        total += square / (to - from);
    }
    return std::sqrt(total);
}

// Compares a filtered carry with the unfiltered one of the same records.
Figures compare(const Carry& raw, const Carry& filtered) {
    Figures f;
    f.spreadRatio = spread(filtered, kSettle, kStill) / spread(raw, kSettle, kStill);
    // The lag is how far the filtered carry is behind, in steps of the move (x is its axis).
    const double step = kSpeed * kTick * kCarryScale;
    double behind = 0;
    const int from = kStill + kMoveSettle, to = kStill + kMove;
    for (int k = from; k < to; ++k)
        behind += raw[k][0] - filtered[k][0];
    f.lagTicks = behind / (to - from) / step;
    return f;
}

// The stylus position of every record from the press on, tracker units.
std::vector<std::vector<float>> stylusPath(unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, kSigma);
    std::vector<std::vector<float>> path;
    for (int k = 0; k < kStill + kMove; ++k) {
        const double moved = k < kStill ? 0 : (k - kStill + 1) * kSpeed * kTick;
        path.push_back({float(kStart[0] + moved + noise(random)), float(kStart[1] + noise(random)),
                        float(kStart[2] + noise(random))});
    }
    return path;
}

// The carry as the program computes it, through the filter or not, with the tick's time steps
// varying as a loaded timer's do.
Carry simulate(const std::vector<std::vector<float>>& path, const StylusFilterSettings& s) {
    StylusFilter filter(s);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002);
    double t = 0;
    float position[3];
    // A second of the stylus at rest, noisy, before the press.
    std::normal_distribution<double> noise(0, kSigma);
    for (int k = 0; k < 66; ++k, t += kTick + jitter(random)) {
        float in[3] = {float(kStart[0] + noise(random)), float(kStart[1] + noise(random)),
                       float(kStart[2] + noise(random))};
        if (filter.active())
            filter.position(in, t, position);
    }
    Carry carry;
    double reference[3] = {};
    for (std::size_t k = 0; k < path.size(); ++k, t += kTick + jitter(random)) {
        float p[3] = {path[k][0], path[k][1], path[k][2]};
        if (filter.active())
            filter.position(p, t, p);
        if (k == 0)
            for (int i = 0; i < 3; ++i)
                reference[i] = p[i];
        carry.push_back({kCarryScale * (p[0] - reference[0]), kCarryScale * (p[1] - reference[1]),
                         kCarryScale * (p[2] - reference[2])});
    }
    return carry;
}

// The plain low-pass whose spread matches `target`: its cut-off, found by bisection.
double plainCutoffFor(double target, const std::vector<std::vector<float>>& path,
                      const Carry& raw) {
    double low = 0.01, high = 30;
    for (int i = 0; i < 40; ++i) {
        const double mid = std::sqrt(low * high);
        StylusFilterSettings s;
        s.kind = StylusFilterKind::OneEuro;
        s.beta = 0;
        s.minCutoff = mid;
        (compare(raw, simulate(path, s)).spreadRatio > target ? high : low) = mid;
    }
    return std::sqrt(low * high);
}

void print(const char* what, const Figures& f) {
    std::printf("  %-44s spread %.3f of unfiltered (goal <= 0.200), lag %.2f ticks (goal <= 2)\n",
                what, f.spreadRatio, f.lagTicks);
}

#ifdef TRACKEREMU
// The script of the stylus: a second pointing at the quadcopter, the press, then the path.
std::string writeScript(const std::string& path, const std::vector<std::vector<float>>& stylus) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return {};
    std::fprintf(f, "hold 66  %g %g %g  0 0 0  %g %g %g  0\n", kStart[0], kStart[1], kStart[2],
                 kTipAimed[0], kTipAimed[1], kTipAimed[2]);
    for (const auto& p : stylus)
        std::fprintf(f, "%.9g %.9g %.9g  0 0 0  %g %g %g  1\n", p[0], p[1], p[2], kTipAimed[0],
                     kTipAimed[1], kTipAimed[2]);
    std::fprintf(f, "%.9g %.9g %.9g  0 0 0  %g %g %g  0\n", stylus.back()[0], stylus.back()[1],
                 stylus.back()[2], kTipAimed[0], kTipAimed[1], kTipAimed[2]);
    std::fclose(f);
    return path;
}

// The carry lines of one run of the program on the script, or an empty carry.
Carry runProgram(const std::string& script, std::vector<std::string> options) {
    // Line-buffered: the emulator ends the program with a signal when the script runs out.
    std::vector<std::string> words = {TRACKEREMU, "--stop-at-end", "--script", script,
                                      "--",       "stdbuf",        "-oL",      QUADSCENE};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (!failed && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (failed || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Carry carry;
    std::size_t at = text.rfind("Conectado", 0) == 0 ? 9 : 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        double x, y, z;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z) == 3)
            carry.push_back({x, y, z});
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return carry;
}
#endif

} // namespace

int main() {
    const auto path = stylusPath(1);
    const Carry raw = simulate(path, StylusFilterSettings());
    StylusFilterSettings defaults;
    defaults.kind = StylusFilterKind::OneEuro;
    const Figures oneEuro = compare(raw, simulate(path, defaults));
    const double plainCutoff = plainCutoffFor(oneEuro.spreadRatio, path, raw);
    StylusFilterSettings plain = defaults;
    plain.beta = 0;
    plain.minCutoff = plainCutoff;
    const Figures smoothing = compare(raw, simulate(path, plain));

    std::printf("Stylus still with noise sigma %.2f per axis for %d records, then moving at %.0f "
                "units/s for %d;\n",
                kSigma, kStill, kSpeed, kMove);
    std::printf("one-euro defaults: min-cutoff %g Hz, beta %g, d-cutoff %g Hz.\n\n",
                defaults.minCutoff, defaults.beta, defaults.dCutoff);
    std::printf("The filter alone, at the 15 ms tick (+-2 ms):\n");
    print("one-euro, defaults", oneEuro);
    char what[64];
    std::snprintf(what, sizeof what, "plain smoothing at %.2f Hz, same spread", plainCutoff);
    print(what, smoothing);
    // Why these defaults: the neighbours trade spread for lag.
    std::printf("\n  min-cutoff  beta  d-cutoff   spread   lag (ticks)\n");
    const double grid[][3] = {{0.15, 0.2, 1}, {0.3, 0.1, 1}, {0.3, 0.2, 0.5}, {0.3, 0.2, 1},
                              {0.3, 0.2, 2},  {0.3, 0.4, 1}, {0.5, 0.2, 1},   {1, 0.2, 1}};
    for (const auto& g : grid) {
        StylusFilterSettings s = defaults;
        s.minCutoff = g[0];
        s.beta = g[1];
        s.dCutoff = g[2];
        const Figures f = compare(raw, simulate(path, s));
        std::printf("  %10g  %4g  %8g   %6.3f   %5.2f\n", g[0], g[1], g[2], f.spreadRatio,
                    f.lagTicks);
    }

#ifdef TRACKEREMU
    if (!std::getenv("DISPLAY")) {
        std::printf("\nNo DISPLAY: the real program's figures need an X server "
                    "(scripts/with-xvfb.sh build/bench/bench_filter).\n");
        return 0;
    }
    char dir[] = "/tmp/bench_filter.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench_filter: mkdtemp");
        return 1;
    }
    const std::string script = writeScript(std::string(dir) + "/still-then-move.txt", path);
    char cutoff[32];
    std::snprintf(cutoff, sizeof cutoff, "%.4f", plainCutoff);
    const Carry programRaw = runProgram(script, {});
    const Carry programOneEuro = runProgram(script, {"--filter", "one-euro"});
    const Carry programPlain = runProgram(
        script, {"--filter", "one-euro", "--filter-beta", "0", "--filter-min-cutoff", cutoff});
    unlink(script.c_str());
    rmdir(dir);
    const std::size_t want = path.size() + 1; // and the release's
    if (programRaw.size() != want || programOneEuro.size() != want || programPlain.size() != want) {
        std::fprintf(stderr,
                     "bench_filter: expected %zu carry lines a run, got %zu, %zu and %zu (did a "
                     "poll time out, or the grab miss?)\n",
                     want, programRaw.size(), programOneEuro.size(), programPlain.size());
        return 1;
    }
    std::printf("\nThe real program over the emulated tracker, against its unfiltered run:\n");
    print("one-euro, defaults", compare(programRaw, programOneEuro));
    print(what, compare(programRaw, programPlain));
#endif
    return 0;
}
