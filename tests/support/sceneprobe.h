// sceneprobe.h - a scene view whose state the tests can read and set directly.
#ifndef QUADSCENE_SCENEPROBE_H
#define QUADSCENE_SCENEPROBE_H

#include "scene/cuadricoptero.h"

#include <QByteArray>
#include <QString>

// Opens the scene view's protected state to the tests: the using-declarations publish inherited
// names, so a test writes a field such as p or esf_cuad on the very object whose methods it then
// calls, with no copy to keep in step. Painting still runs through the base class and is merely
// counted on the way. position() turns p into text for comparing.
class SceneProbe : public Cuadricoptero {
public:
    // The parent comes before the format here, the reverse of the base constructor's order.
    explicit SceneProbe(QWidget* parent = nullptr, QGLFormat format = QGLFormat(),
                        StereoMode mode = StereoMode::QuadBuffer,
                        const TrackerSeat& seat = TrackerSeat())
        : Cuadricoptero(format, parent, mode, seat) {}

    using Cuadricoptero::ang_aspas;
    using Cuadricoptero::ang_x;
    using Cuadricoptero::ang_y;
    using Cuadricoptero::ang_z;
    using Cuadricoptero::angsEuler;
    using Cuadricoptero::angsTrk;
    using Cuadricoptero::camara;
    using Cuadricoptero::cil;
    using Cuadricoptero::click;
    using Cuadricoptero::col1;
    using Cuadricoptero::col2;
    using Cuadricoptero::command;
    using Cuadricoptero::control;
    using Cuadricoptero::cub;
    using Cuadricoptero::decodificaRegistro;
    using Cuadricoptero::esf_col1;
    using Cuadricoptero::esf_col2;
    using Cuadricoptero::esf_cuad;
    using Cuadricoptero::estabiliza;
    using Cuadricoptero::estereo;
    using Cuadricoptero::g_aspas;
    using Cuadricoptero::g_cuad;
    using Cuadricoptero::nCil;
    using Cuadricoptero::nCub;
    using Cuadricoptero::p;
    using Cuadricoptero::posTrk;
    using Cuadricoptero::ptracker;
    using Cuadricoptero::r;
    using Cuadricoptero::rayo;
    using Cuadricoptero::referencia;
    using Cuadricoptero::slist;
    using Cuadricoptero::timer;

    using Cuadricoptero::autoBufferSwap;

    int paints = 0; // frames drawn so far

protected:
    // Counts before drawing, so code run from the base's paintGL already finds this frame in
    // paints.
    void paintGL() override {
        ++paints;
        Cuadricoptero::paintGL();
    }
};

// The quadcopter's position as a test compares it: "(x, y, z)".
inline QByteArray position(const SceneProbe& v) {
    // %g keeps six significant digits: 10.0000001 reads as 10.
    return QString::asprintf("(%g, %g, %g)", v.p.x, v.p.y, v.p.z).toLatin1();
}

#endif
