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

// Milliseconds per frame over `frames` synchronous repaints.
double perFrame(QGLWidget& w, int frames) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i)
        w.updateGL();
    w.makeCurrent();
    glFinish();
    return clock.nsecsElapsed() / 1e6 / frames;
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
    std::vector<double> bareMs, monoMs, stereoMs;
    std::vector<std::vector<double>> modeMs(modes.size());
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

    const double b = median(bareMs), m = median(monoMs), s = median(stereoMs);
    std::printf("bench_frame: %d x %d, %d rounds of %d frames, median ms per frame\n", width,
                height, rounds, frames);
    std::printf("  %-30s %7.3f ms  %5.2fx\n", "bare clear+swap", b, 1.0);
    std::printf("  %-30s %7.3f ms  %5.2fx\n", "mono scene", m, m / b);
    std::printf("  %-30s %7.3f ms  %5.2fx\n", "stereo, quad-buffer", s, s / b);
    for (size_t i = 0; i < modes.size(); ++i) {
        const double t = median(modeMs[i]);
        const QByteArray name = QByteArray("stereo, ") + kStereoModeNames[i + 1];
        std::printf("  %-30s %7.3f ms  %5.2fx\n", name.constData(), t, t / b);
    }
    std::printf("  stereo / mono: %.2fx\n", s / m);
    for (size_t i = 0; i < modes.size(); ++i)
        std::printf("  %s / quad-buffer: %.2fx\n", kStereoModeNames[i + 1], median(modeMs[i]) / s);
    return 0;
}
