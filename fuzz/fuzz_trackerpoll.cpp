// fuzz_trackerpoll - what the tracker poll makes of one read of 0 to 100 bytes, decoded by the
// scene view's own code and followed by the rest of the tick's move: collision check and
// commit. After every input the scene must stay finite and the quadcopter inside the world.
// Needs an X display (run it under scripts/with-xvfb.sh).
#include "scene/cuadricoptero.h"

#include <QApplication>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The scene view with the state a poll reads and writes within reach.
class SceneProbe : public Cuadricoptero {
public:
    SceneProbe() : Cuadricoptero(QGLFormat(), nullptr) {}
    using Cuadricoptero::angsEuler;
    using Cuadricoptero::angsTrk;
    using Cuadricoptero::click;
    using Cuadricoptero::control;
    using Cuadricoptero::decodificaRegistro;
    using Cuadricoptero::esf_cuad;
    using Cuadricoptero::p;
    using Cuadricoptero::posTrk;
    using Cuadricoptero::rayo;
    using Cuadricoptero::referencia;
};

SceneProbe* view = nullptr;

bool finite(const XYZ& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The states a read can meet: pointing at the quadcopter (a press grabs), pointing past it,
// carrying it near a wall of the world (grabbed near the origin, or at the edge of the float
// range), and pointing along the read's own ray.
void reset(int state) {
    view->p = {0, 10, 0};
    view->esf_cuad.centro = view->p;
    view->rayo.dir = {-0.3713907, 0, -0.9284767};
    view->click = 0;
    view->control = false;
    view->referencia = {0, 0, 0};
    if (state == 1)
        view->rayo.dir = {0, 1, 0};
    if (state == 2 || state == 4) {
        view->p = {12, 12, -8};
        view->esf_cuad.centro = view->p;
        view->click = 1;
        view->control = true;
        view->referencia = {-3, 1, 7};
    }
    if (state == 4)
        view->referencia = {3e38, -3e38, 3e38}; // grabbed at the edge of the float range
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_trackerpoll";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // The carry prints every position, and the start-up says there is no tracker; libFuzzer
    // reports on standard error, which comes back once the view is built.
    const int err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    view = new SceneProbe;
    view->stop();
    std::fflush(stderr);
    dup2(err, 2);
    close(err);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100)
        return 0;
    // Exactly what the read delivered: a byte read past it is a heap overflow.
    std::unique_ptr<unsigned char[]> read(new unsigned char[size]);
    std::memcpy(read.get(), data, size);
    for (int state = 0; state < 5; ++state) {
        reset(state);
        if (state == 3 && size >= 72) {
            // The same record released on the tick before, so that a press meets its own ray.
            std::unique_ptr<unsigned char[]> released(new unsigned char[size]);
            std::memcpy(released.get(), data, size);
            std::memset(released.get() + 68, 0, 4);
            view->decodificaRegistro(released.get(), int(size));
            view->detectaChoques();
            view->p = view->esf_cuad.centro;
        }
        view->decodificaRegistro(read.get(), int(size));
        view->detectaChoques();
        view->p = view->esf_cuad.centro;
        view->esf_cuad.centro = view->p;
        if (!finite(view->p) || view->colisionMundo() || !finite(view->rayo.dir) ||
            !finite(view->referencia))
            __builtin_trap();
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(view->angsTrk[i]) || !std::isfinite(view->angsEuler[i]) ||
                !std::isfinite(view->posTrk[i]))
                __builtin_trap();
    }
    return 0;
}
