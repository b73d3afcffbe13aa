// drawprobe.h - a scene view for the drawing tests: its projection terms and GL entry points made
// reachable, and a way to bring up its context without ticks getting in between.
#ifndef QUADSCENE_DRAWPROBE_H
#define QUADSCENE_DRAWPROBE_H

#include "sceneprobe.h"

#include <QStringList>
#include <QtTest>

#include <string>
#include <vector>

// For QCOMPARE, which names the first differing call.
inline QStringList toQt(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts)
        out << QString::fromStdString(t);
    return out;
}

class DrawProbe : public SceneProbe {
public:
    explicit DrawProbe(QGLFormat format = QGLFormat(), StereoMode mode = StereoMode::QuadBuffer,
                       const TrackerSeat& seat = TrackerSeat())
        : SceneProbe(nullptr, format, mode, seat) {}
    explicit DrawProbe(StereoMode mode) : DrawProbe(QGLFormat(), mode) {}

    using Cuadricoptero::abajo;
    using Cuadricoptero::arriba;
    using Cuadricoptero::derecha;
    using Cuadricoptero::far;
    using Cuadricoptero::izquierda;
    using Cuadricoptero::ndfl;
    using Cuadricoptero::near;
    using Cuadricoptero::radianes;
    using Cuadricoptero::radio;
    using Cuadricoptero::resizeGL;
    using Cuadricoptero::sphere;
    using Cuadricoptero::wd2;

    // Stops the ticks, shows the view at the given size, waits until it is on screen (its
    // context initialised) and leaves the context current with the modelview matrix selected.
    bool bringUp(int w = 400, int h = 300) {
        stop();
        resize(w, h);
        show();
        if (!QTest::qWaitForWindowExposed(this))
            return false;
        makeCurrent();
        glMatrixMode(GL_MODELVIEW);
        return isValid();
    }
};

#endif
