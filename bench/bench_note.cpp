// bench_note - prints what the note shown after a stereo key adds to a frame: each stereo mode's
// frame with a note the size of the longest one, as a ratio to the same view's frame without it,
// measured in turns in one run.
// Usage: bench_note [FRAMES_PER_ROUND [ROUNDS [WIDTH HEIGHT]]]
// (needs a display; see bench/CMakeLists.txt)
#include "scene/cuadricoptero.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <vector>

namespace {

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Process CPU milliseconds per frame over `frames` synchronous repaints.
double perFrame(Cuadricoptero& view, int frames) {
    const double cpu = cpuMs();
    for (int i = 0; i < frames; ++i)
        view.updateGL();
    view.makeCurrent();
    glFinish();
    return (cpuMs() - cpu) / frames;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const int width = argc > 4 ? std::max(16, std::atoi(argv[3])) : 640;
    const int height = argc > 4 ? std::max(16, std::atoi(argv[4])) : 340;
    // A two-line note, wrapped to half of a 640-pixel view, is about this size.
    QImage note(300, 60, QImage::Format_RGBA8888);
    note.fill(QColor(32, 32, 32));

    std::vector<std::unique_ptr<Cuadricoptero>> views;
    for (int m = 0; m < int(std::size(kStereoModeNames)); ++m) {
        views.emplace_back(new Cuadricoptero(QGLFormat(), nullptr, StereoMode(m)));
        views.back()->resize(width, height);
        views.back()->show();
        views.back()->stop();
        views.back()->setEstereo(true);
    }
    for (int i = 0; i < 20; ++i) {
        app.processEvents();
        for (const auto& v : views)
            v->updateGL();
    }
    std::vector<std::vector<double>> plain(views.size()), noted(views.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t m = 0; m < views.size(); ++m) {
            views[m]->setAviso(QImage());
            plain[m].push_back(perFrame(*views[m], frames));
            views[m]->setAviso(note);
            noted[m].push_back(perFrame(*views[m], frames));
            app.processEvents();
        }
    std::printf("bench_note: %d x %d, %d rounds of %d stereo frames, median process CPU ms per "
                "frame\n",
                width, height, rounds, frames);
    for (size_t m = 0; m < views.size(); ++m) {
        const double a = median(plain[m]), b = median(noted[m]);
        std::printf("  %-20s %7.3f ms, with a note %7.3f ms: %5.2fx\n", kStereoModeNames[m], a, b,
                    b / a);
    }
    return 0;
}
