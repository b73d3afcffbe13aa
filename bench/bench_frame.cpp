// bench_frame - prints what a mono and a stereo frame of the scene cost, each as a ratio to a
// bare clear and swap in a widget of the same size, and what a stereo frame in each of the other
// stereo modes costs as a ratio to the quad-buffered one.
// Usage: bench_frame [FRAMES_PER_ROUND [ROUNDS [WIDTH HEIGHT]]]
// (needs a display; see bench/CMakeLists.txt)
#include "scene/cuadricoptero.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGLWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The floor of any frame: clear both buffers and swap, as the scene's frame does.
class BareFrame : public QGLWidget {
public:
    BareFrame() { setAutoBufferSwap(false); }

protected:
    void paintGL() override {
        glDrawBuffer(GL_BACK);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        swapBuffers();
    }
};

// Milliseconds per frame over `frames` synchronous repaints: on the wall clock, and of the
// process's CPU time (all threads, the renderer's included), which a shared machine disturbs
// less.
struct Cost {
    double wall, cpu;
};

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Cost perFrame(QGLWidget& w, int frames) {
    QElapsedTimer clock;
    const double cpu = cpuMs();
    clock.start();
    for (int i = 0; i < frames; ++i)
        w.updateGL();
    w.makeCurrent();
    glFinish();
    return {clock.nsecsElapsed() / 1e6 / frames, (cpuMs() - cpu) / frames};
}

// The medians of each kind of cost.
Cost median(const std::vector<Cost>& costs) {
    std::vector<double> wall, cpu;
    for (const Cost& c : costs) {
        wall.push_back(c.wall);
        cpu.push_back(c.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    // About the view's share of the 800 x 360 window unless told.
    const int width = argc > 4 ? std::max(16, std::atoi(argv[3])) : 640;
    const int height = argc > 4 ? std::max(16, std::atoi(argv[4])) : 340;

    BareFrame bare;
    Cuadricoptero scene(QGLFormat(), nullptr);
    // One view for each mode besides quad-buffer, which `scene` measures.
    std::vector<std::unique_ptr<Cuadricoptero>> modes;
    for (int m = 1; m < int(std::size(kStereoModeNames)); ++m)
        modes.emplace_back(new Cuadricoptero(QGLFormat(), nullptr, StereoMode(m)));
    std::vector<QGLWidget*> widgets = {&bare, &scene};
    for (const auto& view : modes)
        widgets.push_back(view.get());
    for (QGLWidget* w : widgets) {
        w->resize(width, height);
        w->show();
    }
    scene.stop(); // only the benchmark repaints
    for (const auto& view : modes) {
        view->stop();
        view->setEstereo(true);
    }
    // Let the windows come up and settle before anything is timed.
    for (int i = 0; i < 20; ++i) {
        app.processEvents();
        for (QGLWidget* w : widgets)
            w->updateGL();
    }

    // Rounds interleave the cases so that drift on a shared machine hits all of them alike.
    std::vector<Cost> bareMs, monoMs, stereoMs;
    std::vector<std::vector<Cost>> modeMs(modes.size());
    for (int r = 0; r < rounds; ++r) {
        bareMs.push_back(perFrame(bare, frames));
        scene.setEstereo(false);
        monoMs.push_back(perFrame(scene, frames));
        scene.setEstereo(true);
        stereoMs.push_back(perFrame(scene, frames));
        for (size_t i = 0; i < modes.size(); ++i)
            modeMs[i].push_back(perFrame(*modes[i], frames));
        app.processEvents();
    }

    const Cost b = median(bareMs), m = median(monoMs), s = median(stereoMs);
    std::printf("bench_frame: %d x %d, %d rounds of %d frames, median ms per frame "
                "(wall clock, process CPU)\n",
                width, height, rounds, frames);
    const auto line = [&b](const char* name, Cost c) {
        std::printf("  %-30s %7.3f ms  %5.2fx   CPU %7.3f ms  %5.2fx\n", name, c.wall,
                    c.wall / b.wall, c.cpu, c.cpu / b.cpu);
    };
    line("bare clear+swap", b);
    line("mono scene", m);
    line("stereo, quad-buffer", s);
    for (size_t i = 0; i < modes.size(); ++i)
        line((QByteArray("stereo, ") + kStereoModeNames[i + 1]).constData(), median(modeMs[i]));
    std::printf("  stereo / mono: %.2fx (CPU %.2fx)\n", s.wall / m.wall, s.cpu / m.cpu);
    for (size_t i = 0; i < modes.size(); ++i) {
        const Cost t = median(modeMs[i]);
        std::printf("  %s / quad-buffer: %.2fx (CPU %.2fx)\n", kStereoModeNames[i + 1],
                    t.wall / s.wall, t.cpu / s.cpu);
    }
    return 0;
}
