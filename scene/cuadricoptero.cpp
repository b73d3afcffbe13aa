// The scene view's state and lifecycle: construction with the scene's defaults, destruction, the
// timer and the camera and stereo setters. Its other jobs each have a file of their own:
// cuadricoptero_render.cpp, _model.cpp, _motion.cpp, _tracker.cpp and _monitor.cpp.
#include "cuadricoptero.h"

#include "tracker/trackerlink.h"
#include "tracker/trackerwatch.h"

#include <QTimer>

#include <cstdio>

Cuadricoptero::Cuadricoptero(QGLFormat ftm, QWidget* parent, StereoMode modo,
                             const TrackerSeat& asiento)
    : QGLWidget(ftm, parent), sphere(nullptr), slist(0), modoEstereo(modo),
      sinEstereoAvisado(false), ptracker(nullptr), posTrk(), angsTrk(), angsEuler(), pData(nullptr),
      pFlag(nullptr), referencia(), vigia(nullptr), previo() {
    // A stereo request that the display cannot honour leaves Qt with a context that has lost
    // its depth buffer and double buffering. Ask again without stereo so the mono view keeps both.
    if (ftm.stereo() && !format().stereo()) {
        QGLFormat mono = ftm;
        mono.setStereo(false);
        setFormat(mono);
    }
    // paintGL swaps by itself; a second, automatic swap would show an undefined back buffer.
    setAutoBufferSwap(false);

    setFocusPolicy(Qt::StrongFocus);

    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, SIGNAL(timeout()), this, SLOT(timerDone()));
    initscreen();

    ang_x = 0;
    ang_z = 0;
    ang_aspas = 0;
    ang_y = 0;
    p = {0, 10, 0};
    g_aspas = false;
    g_cuad = true;
    estabiliza = false;
    click = 0;
    control = false;

    crea_cilindro(cil, nCil, 10, 1, 10);
    crea_cubo(cub, nCub, 1);

    estereo = false;
    camara.vp = {0, 20, 50};
    camara.vd = {0, -20, -50};
    camara.vu = {0, 1, 0};
    camara.focallength = kZeroParallax.initial;
    camara.aperture = 50;
    camara.eyesep = kEyeSeparation.initial;
    camara.screenwidth = 400;
    camara.screenheight = 300;

    esf_cuad.centro = p;
    esf_cuad.r = 7.5f;
    esf_col1 = {{-18, 8, 14}, 8.5f};
    esf_col2 = {{18, 5, 5}, 12.5f};
    col1 = {{-20, 0, 12}, {-16, 16, 16}};
    col2 = {{16, 0, -6}, {20, 10, 16}};
    rayo.p0 = {10, 10, 25};
    rayo.dir = {-0.33333, -0.33333, -0.33333};

    configuraTracker(asiento);
    vigilaLugar();

    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
}

Cuadricoptero::~Cuadricoptero() {
    // The watch lets go of its hot-plug registration first; closing the link then releases the
    // USB library.
    delete vigia;
    delete ptracker;
    olvidaLugar();
    if (sphere) {
        makeCurrent();
        gluDeleteQuadric(sphere);
    }
}

QSizePolicy Cuadricoptero::sizePolicy() const {
    return QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Cuadricoptero::initscreen() {
    timer->start(kTickMs);
}

void Cuadricoptero::stop() {
    timer->stop();
}

void Cuadricoptero::setEstereo(bool edo) {
    estereo = edo;
    // Without stereo buffers GL refuses the right one, and the left image alone shows.
    if (edo && modoEstereo == StereoMode::QuadBuffer && !format().stereo())
        avisaSinEstereo();
}

void Cuadricoptero::avisaSinEstereo() {
    if (sinEstereoAvisado)
        return;
    std::fprintf(stderr, "quadscene: this display has no quad-buffered stereo, so only the left "
                         "image is shown; --stereo-mode anaglyph or --stereo-mode side-by-side "
                         "work on this display\n");
    sinEstereoAvisado = true;
}

void Cuadricoptero::setModoEstereo(StereoMode modo) {
    if (modo == modoEstereo)
        return;
    modoEstereo = modo;
    // Each interleaved mode has a pattern of its own: made again, and written into the stencil
    // again, by the next frame.
    paridadVentana = -1;
    plantillaEscrita = false;
    sigueVentana();
}

void Cuadricoptero::setProfundidad(double separacion, double paralajeCero) {
    camara.eyesep = separacion;
    camara.focallength = paralajeCero;
}

void Cuadricoptero::setCamara(float xe, float ye, float ze, float xv, float yv, float zv, float xa,
                              float ya, float za) {
    camara.vp = {xe, ye, ze};
    camara.vd = {xv - xe, yv - ye, zv - ze};
    camara.vu = {xa, ya, za};
    updateGL();
}
