// The scene view's GL side: the state set once per context, the viewport, and each frame drawn
// through the camera, once in mono or once per eye in stereo, each eye's image sent where the
// stereo mode puts it.
#include "cuadricoptero.h"

#include <cmath>

namespace {

// Light 0 is directional, from the upper right on the viewer's side.
const GLfloat light_position[4] = {25, 25, 25, 0};
const GLfloat white_light[4] = {1, 1, 1, 1};
const GLfloat lmodel_ambient[4] = {0.9f, 0.9f, 0.9f, 1};

// Pi to ten digits, as the projection has always used it.
const double kGradosARadianes = 3.141592654 / 180;
} // namespace

void Cuadricoptero::initializeGL() {
    glClearColor(0, 0, 0, 0);
    // Given under the identity, so the light stays fixed relative to the viewer.
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white_light);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white_light);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, lmodel_ambient);

    slist = glGenLists(1);
    // A new context runs this again; the old list died with its context, the quadric did not.
    if (sphere)
        gluDeleteQuadric(sphere);
    sphere = gluNewQuadric();
    gluQuadricDrawStyle(sphere, GLU_SILHOUETTE);
    gluQuadricNormals(sphere, GLU_SMOOTH);
    glNewList(slist, GL_COMPILE);
    gluSphere(sphere, 4, 20, 16);
    glEndList();

    glShadeModel(GL_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
}

void Cuadricoptero::resizeGL(int w, int h) {
    glViewport(0, 0, w, h);
    emit changeSize();
}

void Cuadricoptero::paintGL() {
    // The aspect ratio is the camera's, not the widget's.
    radio = float(double(camara.screenwidth) / double(camara.screenheight));
    near = 1;
    far = 100;
    radianes = float(kGradosARadianes * camara.aperture * 0.5);
    wd2 = float(std::tan(double(radianes)));
    ndfl = float(1.0 / camara.focallength);

    if (!estereo) {
        dibujaVista(GL_BACK, 0, {0, 0, 0});
    } else {
        // r points to the viewer's right, half the eye separation long.
        CROSSPROD(camara.vd, camara.vu, &r);
        Normalize(&r);
        r.x *= 0.5 * camara.eyesep;
        r.y *= 0.5 * camara.eyesep;
        r.z *= 0.5 * camara.eyesep;
        // Opposite shifts put the plane of zero parallax at the focal length.
        const double s = 0.5 * camara.eyesep * double(ndfl);
        guardaDestino();
        dibujaVista(GL_BACK_RIGHT, -s, r);
        dibujaVista(GL_BACK_LEFT, s, {-r.x, -r.y, -r.z});
        restauraDestino();
    }
    swapBuffers();
}

void Cuadricoptero::dibujaVista(GLenum buffer, double desplazamiento, XYZ ojo) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    arriba = wd2;
    abajo = -wd2;
    // The products stay in float; a stereo shift is added in double.
    derecha = float(double(radio * wd2) + desplazamiento);
    izquierda = float(double(-radio * wd2) + desplazamiento);
    glFrustum(izquierda, derecha, abajo, arriba, near, far);

    glMatrixMode(GL_MODELVIEW);
    preparaImagen(buffer);
    glLoadIdentity();
    const XYZ& vp = camara.vp;
    const XYZ& vd = camara.vd;
    const XYZ& vu = camara.vu;
    gluLookAt(vp.x + ojo.x, vp.y + ojo.y, vp.z + ojo.z, vp.x + ojo.x + vd.x, vp.y + ojo.y + vd.y,
              vp.z + ojo.z + vd.z, vu.x, vu.y, vu.z);
    dibujo();
}

// Mono, and quad-buffered stereo, clear and draw the buffer named. The other modes put both eyes
// into the one back buffer, each keeping to its colour channels or its half of the view. The
// right eye comes first and clears the whole buffer, unmasked and unscissored: a masked or
// scissored clear costs a drawn rectangle on a software renderer, a whole one is a fill. The
// left eye then clears only the depth (anaglyph) or nothing (its half was never touched).
// Nothing uses the stencil; clearing it with the depth makes their shared buffer a plain fill
// instead of a pass that reads every pixel to keep the stencil bits.
void Cuadricoptero::preparaImagen(GLenum buffer) {
    if (buffer == GL_BACK || modoEstereo == StereoMode::QuadBuffer) {
        glDrawBuffer(buffer);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    const GLbitfield profundidad = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    const bool derecho = buffer == GL_BACK_RIGHT;
    glDrawBuffer(GL_BACK);
    if (modoEstereo == StereoMode::Anaglyph) {
        if (derecho) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClear(GL_COLOR_BUFFER_BIT | profundidad);
        }
        // Red is the left eye, as on the common glasses.
        glColorMask(!derecho, derecho, derecho, derecho);
        if (!derecho)
            glClear(profundidad);
        return;
    }
    if (derecho) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT | profundidad);
    }
    const GLint* v = previo.vista;
    const GLint mitad = v[2] / 2;
    const GLint x = derecho ? v[0] + mitad : v[0];
    const GLsizei ancho = derecho ? v[2] - mitad : mitad;
    glViewport(x, v[1], ancho, v[3]);
    // Wide lines may reach past the viewport; the scissor keeps each eye to its half.
    glScissor(x, v[1], ancho, v[3]);
    glEnable(GL_SCISSOR_TEST);
}

void Cuadricoptero::guardaDestino() {
    switch (modoEstereo) {
    case StereoMode::QuadBuffer:
        break;
    case StereoMode::Anaglyph:
        glGetBooleanv(GL_COLOR_WRITEMASK, previo.canales);
        break;
    case StereoMode::SideBySide:
        glGetIntegerv(GL_VIEWPORT, previo.vista);
        previo.recorte = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, previo.caja);
        break;
    }
}

void Cuadricoptero::restauraDestino() {
    switch (modoEstereo) {
    case StereoMode::QuadBuffer:
        break;
    case StereoMode::Anaglyph: {
        const GLboolean* c = previo.canales;
        glColorMask(c[0], c[1], c[2], c[3]);
        break;
    }
    case StereoMode::SideBySide: {
        const GLint* v = previo.vista;
        glViewport(v[0], v[1], v[2], v[3]);
        const GLint* k = previo.caja;
        glScissor(k[0], k[1], k[2], k[3]);
        if (!previo.recorte)
            glDisable(GL_SCISSOR_TEST);
        break;
    }
    }
}
