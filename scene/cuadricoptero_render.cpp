// The scene view's GL side: the state set once per context, the viewport, and each frame drawn
// through the camera, once in mono or once per eye in stereo, each eye's image sent where the
// stereo mode puts it.
// glWindowPos2i, of OpenGL 1.4, places the aviso in window coordinates whatever the matrices.
#define GL_GLEXT_PROTOTYPES
#include "cuadricoptero.h"
#include "ticktimes.h"

#include <cmath>
#include <cstdio>
#include <utility>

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

    // A new context has neither the stipple pattern nor, perhaps, the old one's stencil.
    glGetIntegerv(GL_STENCIL_BITS, &bitsPlantilla);
    paridadVentana = -1;
    plantillaEscrita = false;
}

void Cuadricoptero::resizeGL(int w, int h) {
    glViewport(0, 0, w, h);
    // A new size may come with new buffers, their stencil undefined.
    plantillaEscrita = false;
    sigueVentana();
    emit changeSize();
}

// A window just put on the screen or uncovered may have been given new buffers; the stencil of
// its first frames, drawn before that, is then gone. The ticks' frames do not come this way.
void Cuadricoptero::paintEvent(QPaintEvent* e) {
    plantillaEscrita = false;
    vistaExpuesta = true;
    QGLWidget::paintEvent(e);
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
        // Each eye sees its half at the scale of the whole view.
        if (modoEstereo == StereoMode::SideBySideFull)
            radio *= 0.5f;
        XYZ derecho = r, izquierdo = {-r.x, -r.y, -r.z};
        double sDerecho = -s, sIzquierdo = s;
        // The buffers keep their order, so a display without the right one still shows the
        // image meant for the left.
        if (intercambiaOjos) {
            std::swap(derecho, izquierdo);
            std::swap(sDerecho, sIzquierdo);
        }
        if (isInterleaved(modoEstereo))
            sigueVentana();
        guardaDestino();
        dibujaVista(GL_BACK_RIGHT, sDerecho, derecho);
        dibujaVista(GL_BACK_LEFT, sIzquierdo, izquierdo);
        restauraDestino();
    }
    if (!aviso.isNull())
        dibujaAviso();
    swapBuffers();
    TickTimes::mark(TickTimes::Swap);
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
    if (isInterleaved(modoEstereo)) {
        preparaEntrelazado(derecho);
        return;
    }
    if (derecho) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT | profundidad);
    }
    GLint v[4];
    mitadDelOjo(derecho, v);
    glViewport(v[0], v[1], v[2], v[3]);
    // Wide lines may reach past the viewport; the scissor keeps each eye to its half.
    glScissor(v[0], v[1], v[2], v[3]);
    glEnable(GL_SCISSOR_TEST);
}

void Cuadricoptero::mitadDelOjo(bool derecho, GLint region[4]) const {
    const GLint* v = previo.vista;
    for (int i = 0; i < 4; ++i)
        region[i] = v[i];
    if (modoEstereo == StereoMode::OverUnder) {
        // GL counts rows from the bottom: the left eye's half is the upper one.
        const GLint mitad = v[3] / 2;
        region[1] = derecho ? v[1] : v[1] + v[3] - mitad;
        region[3] = derecho ? v[3] - mitad : mitad;
        return;
    }
    const GLint mitad = v[2] / 2;
    region[0] = derecho ? v[0] + mitad : v[0];
    region[2] = derecho ? v[2] - mitad : mitad;
}

void Cuadricoptero::guardaDestino() {
    switch (modoEstereo) {
    case StereoMode::QuadBuffer:
        break;
    case StereoMode::Anaglyph:
        glGetBooleanv(GL_COLOR_WRITEMASK, previo.canales);
        break;
    case StereoMode::RowInterleaved:
    case StereoMode::ColumnInterleaved:
    case StereoMode::Checkerboard:
        glGetBooleanv(GL_COLOR_WRITEMASK, previo.canales);
        previo.plantilla = glIsEnabled(GL_STENCIL_TEST);
        previo.punteado = glIsEnabled(GL_POLYGON_STIPPLE);
        previo.hondura = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_STENCIL_FUNC, &previo.prueba[0]);
        glGetIntegerv(GL_STENCIL_REF, &previo.prueba[1]);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &previo.prueba[2]);
        glGetIntegerv(GL_STENCIL_FAIL, &previo.operacion[0]);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &previo.operacion[1]);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &previo.operacion[2]);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &previo.escritura);
        glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &previo.limpia);
        [[fallthrough]];
    case StereoMode::SideBySide:
    case StereoMode::OverUnder:
    case StereoMode::SideBySideFull:
        glGetIntegerv(GL_VIEWPORT, previo.vista);
        previo.recorte = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, previo.caja);
        break;
    }
}

namespace {
void ponEstado(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}
} // namespace

void Cuadricoptero::restauraDestino() {
    switch (modoEstereo) {
    case StereoMode::QuadBuffer:
        break;
    case StereoMode::Anaglyph: {
        const GLboolean* c = previo.canales;
        glColorMask(c[0], c[1], c[2], c[3]);
        break;
    }
    case StereoMode::RowInterleaved:
    case StereoMode::ColumnInterleaved:
    case StereoMode::Checkerboard: {
        const GLboolean* c = previo.canales;
        glColorMask(c[0], c[1], c[2], c[3]);
        glStencilFunc(GLenum(previo.prueba[0]), previo.prueba[1], GLuint(previo.prueba[2]));
        const GLint* o = previo.operacion;
        glStencilOp(GLenum(o[0]), GLenum(o[1]), GLenum(o[2]));
        glStencilMask(GLuint(previo.escritura));
        glClearStencil(previo.limpia);
        ponEstado(GL_STENCIL_TEST, previo.plantilla);
        ponEstado(GL_POLYGON_STIPPLE, previo.punteado);
        ponEstado(GL_DEPTH_TEST, previo.hondura);
    }
        [[fallthrough]];
    case StereoMode::SideBySide:
    case StereoMode::OverUnder:
    case StereoMode::SideBySideFull: {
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

// The stencil holds the pattern (1 on the right eye's pixels) and each eye draws only where the
// stencil holds its value. The first eye clears colour and depth, and writes the pattern after
// a full clear only when it is not there yet. The right eye's fragments never touch the left
// eye's pixels, so their depth is still the cleared one and the left eye needs no clear.
void Cuadricoptero::preparaEntrelazado(bool derecho) {
    const GLint* v = previo.vista;
    const GLbitfield todo = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    if (bitsPlantilla <= 0) {
        // Each eye fills the view; the left eye's image, drawn last, is the one that shows.
        if (derecho && !sinPlantillaAvisado) {
            std::fprintf(stderr,
                         "quadscene: this display gave no stencil buffer, so %s stereo shows only "
                         "the left image\n",
                         kStereoModeNames[int(modoEstereo)]);
            sinPlantillaAvisado = true;
        }
        glDisable(GL_SCISSOR_TEST);
        glClear(todo);
        glScissor(v[0], v[1], v[2], v[3]);
        glEnable(GL_SCISSOR_TEST);
        return;
    }
    if (derecho) {
        glDisable(GL_SCISSOR_TEST);
        // The pattern stays in the stencil from frame to frame; only a new place, size or
        // viewport writes it again.
        bool escrita = plantillaEscrita && !estampaNueva;
        for (int i = 0; i < 4; ++i)
            escrita = escrita && vistaPlantilla[i] == v[i];
        if (escrita) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_STENCIL_TEST);
        } else {
            // Every bit written, so that the clear is a plain fill.
            glStencilMask(~0u);
            glClearStencil(0);
            glClear(todo);
            marcaPlantilla();
            for (int i = 0; i < 4; ++i)
                vistaPlantilla[i] = v[i];
            // Until the window is on the screen, each frame writes it: it may not stay.
            plantillaEscrita = vistaExpuesta;
        }
        glScissor(v[0], v[1], v[2], v[3]);
        glEnable(GL_SCISSOR_TEST);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    glStencilFunc(GL_EQUAL, derecho ? 1 : 0, 1);
}

// A stippled rectangle over the viewport writes the pattern into the stencil alone.
void Cuadricoptero::marcaPlantilla() {
    if (estampaNueva) {
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPolygonStipple(estampa);
        glPopClientAttrib();
        estampaNueva = false;
    }
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glEnable(GL_POLYGON_STIPPLE);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRectf(-1, -1, 1, 1);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_POLYGON_STIPPLE);
    glEnable(GL_DEPTH_TEST);
    const GLboolean* c = previo.canales;
    glColorMask(c[0], c[1], c[2], c[3]);
}

// A passive display's filter is fixed to its monitor's rows and columns, so the pattern follows
// the view's place on that monitor, in device pixels. Only the parity of its origin matters;
// the stipple repeats every 32 pixels, an even number.
void Cuadricoptero::sigueVentana() {
    if (!isInterleaved(modoEstereo))
        return;
    // GL's row 0 is the view's bottom row.
    const QPoint abajoIzquierda = esquinaEnMonitor();
    const int x0 = abajoIzquierda.x(), y0 = abajoIzquierda.y();
    const int paridad = (x0 & 1) | (y0 & 1) << 1;
    if (paridad == paridadVentana)
        return;
    paridadVentana = paridad;
    for (int j = 0; j < 32; ++j) {
        for (int i = 0; i < 32; ++i) {
            // Screen row y0 - j has the parity of y0 + j.
            const int fila = (y0 + j) & 1, columna = (x0 + i) & 1;
            int derecho = fila ^ columna;
            if (modoEstereo == StereoMode::RowInterleaved)
                derecho = fila;
            else if (modoEstereo == StereoMode::ColumnInterleaved)
                derecho = columna;
            GLubyte& byte = estampa[j * 4 + i / 8];
            const GLubyte bit = GLubyte(0x80 >> (i % 8));
            byte = derecho ? GLubyte(byte | bit) : GLubyte(byte & ~bit);
        }
    }
    estampaNueva = true;
}

// The aviso goes into GL_BACK, which on a stereo visual is both eyes' buffers, with every colour
// channel and no stencil: both eyes see it in the modes that share the view's pixels. The modes
// that give each eye a part of the view get it in each part, clipped to it.
void Cuadricoptero::dibujaAviso() {
    const GLint margen = 8; // pixels between the aviso and its image's edges
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT | GL_CURRENT_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDrawBuffer(GL_BACK);
    glEnable(GL_SCISSOR_TEST);
    const bool partido =
        estereo && (modoEstereo == StereoMode::SideBySide || modoEstereo == StereoMode::OverUnder ||
                    modoEstereo == StereoMode::SideBySideFull);
    for (int ojo = 0; ojo < (partido ? 2 : 1); ++ojo) {
        GLint region[4] = {v[0], v[1], v[2], v[3]};
        // previo.vista is this frame's whole viewport, kept by guardaDestino.
        if (partido)
            mitadDelOjo(ojo == 1, region);
        glScissor(region[0], region[1], region[2], region[3]);
        glWindowPos2i(region[0] + margen, region[1] + region[3] - margen - aviso.height());
        glDrawPixels(aviso.width(), aviso.height(), GL_RGBA, GL_UNSIGNED_BYTE, aviso.constBits());
    }
    glPopClientAttrib();
    glPopAttrib();
}
