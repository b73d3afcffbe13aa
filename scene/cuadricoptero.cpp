#include "cuadricoptero.h"

#include "tracker/stylusrecorder.h"
#include "tracker/trackerlink.h"
#include "tracker/trackerwatch.h"

#include <QKeyEvent>
#include <QTimer>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// --- State and lifecycle ---

namespace {
const int kTickMs = 15;

// Light 0 is directional, from the upper right on the viewer's side.
const GLfloat light_position[4] = {25, 25, 25, 0};
const GLfloat white_light[4] = {1, 1, 1, 1};
const GLfloat lmodel_ambient[4] = {0.9f, 0.9f, 0.9f, 1};

// Corners of each face, counter-clockwise seen from outside; serves the cube and the blade.
const int caras[6][4] = {{5, 6, 2, 1}, {1, 2, 3, 0}, {0, 3, 7, 4},
                         {4, 7, 6, 5}, {0, 4, 5, 1}, {2, 6, 7, 3}};

// Cube normals point from the centre through each corner, whatever the edge.
const float kDiag = 0.57735f;
const float cubo_n[8][3] = {{kDiag, -kDiag, -kDiag}, {kDiag, -kDiag, kDiag},
                            {-kDiag, -kDiag, kDiag}, {-kDiag, -kDiag, -kDiag},
                            {kDiag, kDiag, -kDiag},  {kDiag, kDiag, kDiag},
                            {-kDiag, kDiag, kDiag},  {-kDiag, kDiag, -kDiag}};

// Blade, hub at the origin along +x, numbered like the cube so that caras fits it.
const float aspa_v[8][3] = {{0, 0, 0},    {2, 0.5f, -1}, {4, 0, 0},    {2, 0.5f, 1},
                            {0, 0.5f, 0}, {2, 1, -1},    {4, 0.5f, 0}, {2, 1, 1}};
const float aspa_n[8][3] = {{-0.7607f, -0.6491f, 0}, {0, -0.7352f, -0.6778f},
                            {0.7607f, -0.6491f, 0},  {0, -0.7352f, 0.6778f},
                            {-0.7607f, 0.6491f, 0},  {0, 0.7352f, -0.6778f},
                            {0.7607f, 0.6491f, 0},   {0, 0.7352f, 0.6778f}};

// Materials, all on the front face; diffuse and emission keep GL's defaults.
const GLfloat mat_specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat mat_shininess[1] = {100.0f};
const GLfloat mat_ambient_cubo[4] = {1.0f, 0.5f, 0.0f, 1.0f};
const GLfloat mat_ambient_cilindro[4] = {0.0f, 0.5451f, 0.0f, 1.0f};
const GLfloat mat_ambient_aspa[4] = {0.41176f, 0.41176f, 0.41176f, 1.0f};
const GLfloat mat_ambient_esfera[4] = {0.0f, 0.0f, 1.0f, 1.0f};
const GLfloat mat_ambient_esfera_apuntada[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const GLfloat mat_ambient_suelo[4] = {0.27451f, 0.5098f, 0.70588f, 1.0f};

// Frame: four arms (where, and the axis that lays the cylinder down), then four posts.
struct Brazo {
    float t[3], eje[3];
};
const Brazo brazos[4] = {{{0, 0, 5}, {0, 0, 1}},
                         {{0, 0, -5}, {0, 0, 1}},
                         {{5, 0, 0}, {1, 0, 0}},
                         {{-5, 0, 0}, {1, 0, 0}}};
const float postes[4][3] = {{5, 0.5f, 5}, {5, 0.5f, -5}, {-5, 0.5f, -5}, {-5, 0.5f, 5}};

// Propeller hubs on the posts; those on one diagonal turn against those on the other.
struct Montaje {
    float t[3];
    float giro; // sign of the spin
};
const Montaje montajes[4] = {{{5, 2, 5}, -1}, {{-5, 2, 5}, 1}, {{-5, 2, -5}, -1}, {{5, 2, -5}, 1}};

// The back wall and the two obstacles: minimum corner and extent of the unit cube. The drawing
// keeps its own copy; the collision boxes may be changed at run time.
struct Caja {
    float t[3], e[3];
};
const Caja cajas[3] = {
    {{-20, 0, -20}, {40, 20, 3}}, {{-20, 0, 12}, {4, 16, 4}}, {{16, 0, -6}, {4, 10, 22}}};

// Pi to ten digits, as the projection has always used it.
const double kGradosARadianes = 3.141592654 / 180;
} // namespace

Cuadricoptero::Cuadricoptero(QGLFormat ftm, QWidget* parent, StereoMode modo)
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
    camara.focallength = 70;
    camara.aperture = 50;
    camara.eyesep = 3.5;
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

    configuraTracker();

    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
}

Cuadricoptero::~Cuadricoptero() {
    // The watch lets go of its hot-plug registration first; closing the link then releases the
    // USB library.
    delete vigia;
    delete ptracker;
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

// --- Vector helpers ---

void Cuadricoptero::CROSSPROD(XYZ u, XYZ v, XYZ* rs) {
    rs->x = u.y * v.z - u.z * v.y;
    rs->y = u.z * v.x - u.x * v.z;
    rs->z = u.x * v.y - u.y * v.x;
}

float Cuadricoptero::DOTPROD(XYZ u, XYZ v) {
    return float((u.x * v.x + u.y * v.y) + u.z * v.z);
}

void Cuadricoptero::Normalize(XYZ* rs) {
    const double q = (rs->x * rs->x + rs->y * rs->y) + rs->z * rs->z;
    const float len = float(std::sqrt(q));
    // A length below float range would turn the division into infinities.
    if (len == 0) {
        rs->x = 0;
        rs->y = 0;
        rs->z = 0;
        return;
    }
    rs->x /= double(len);
    rs->y /= double(len);
    rs->z /= double(len);
}

float Cuadricoptero::norma(XYZ p1, XYZ p2) {
    const double dx = p1.x - p2.x;
    const double dy = p1.y - p2.y;
    const double dz = p1.z - p2.z;
    return float(std::sqrt((dx * dx + dy * dy) + dz * dz));
}

// --- Rendering and camera ---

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

void Cuadricoptero::setEstereo(bool edo) {
    estereo = edo;
    // Without stereo buffers GL refuses the right one, and the left image alone shows.
    if (edo && modoEstereo == StereoMode::QuadBuffer && !format().stereo() && !sinEstereoAvisado) {
        std::fprintf(stderr,
                     "quadscene: this display has no quad-buffered stereo, so only the left "
                     "image is shown; --stereo-mode anaglyph or --stereo-mode side-by-side work "
                     "on this display\n");
        sinEstereoAvisado = true;
    }
}

void Cuadricoptero::setCamara(float xe, float ye, float ze, float xv, float yv, float zv, float xa,
                              float ya, float za) {
    camara.vp = {xe, ye, ze};
    camara.vd = {xv - xe, yv - ye, zv - ze};
    camara.vu = {xa, ya, za};
    updateGL();
}

// --- Meshes ---

void Cuadricoptero::crea_cubo(float v[][3], float n[][3], float l) {
    const float esquinas[8][3] = {{l, 0, 0}, {l, 0, l}, {0, 0, l}, {0, 0, 0},
                                  {l, l, 0}, {l, l, l}, {0, l, l}, {0, l, 0}};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) {
            v[i][k] = esquinas[i][k];
            n[i][k] = cubo_n[i][k];
        }
}

void Cuadricoptero::crea_cilindro(float v[][3], float normal[][3], int n, float r, float l) {
    const float alfa = float(6.283185308 / n);
    for (int i = 0; i < n; ++i) {
        const float ang = float(i) * alfa;
        const float s = std::sin(ang);
        const float c = std::cos(ang);
        normal[i][0] = c;
        normal[i][1] = 0;
        normal[i][2] = s;
        v[2 * i][0] = c * r;
        v[2 * i][1] = -l * 0.5f;
        v[2 * i][2] = s * r;
        v[2 * i + 1][0] = c * r;
        v[2 * i + 1][1] = l * 0.5f;
        v[2 * i + 1][2] = s * r;
    }
}

void Cuadricoptero::dibuja_cubo(const float v[][3], const float n[][3]) {
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient_cubo);
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
    // One normal per face, the one of its first corner.
    for (const auto& cara : caras) {
        glBegin(GL_QUADS);
        for (int esquina : cara) {
            glNormal3fv(n[cara[0]]);
            glVertex3fv(v[esquina]);
        }
        glEnd();
    }
}

void Cuadricoptero::dibuja_cilindro(const float v[][3], const float n[][3], int m) {
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient_cilindro);
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
    glBegin(GL_QUAD_STRIP);
    glNormal3fv(n[0]);
    glVertex3fv(v[0]);
    glNormal3fv(n[0]);
    glVertex3fv(v[1]);
    for (int i = 1; i < m; ++i) {
        glNormal3fv(n[i]);
        glVertex3fv(v[2 * i]);
        glNormal3fv(n[i]);
        glVertex3fv(v[2 * i + 1]);
    }
    // Back to the first edge to close the tube.
    glNormal3fv(n[0]);
    glVertex3fv(v[0]);
    glNormal3fv(n[0]);
    glVertex3fv(v[1]);
    glEnd();
}

// --- Collisions ---

namespace {
// Limits on the quadcopter sphere's centre, not its surface. The floor is at y = 0, so the
// lowest centre is one default radius above it.
const double kMundoXMin = -12.5;
const double kMundoXMax = 12.5;
const double kMundoYMin = 7.5;
const double kMundoYMax = 12.5;
const double kMundoZMin = -8.5;
const double kMundoZMax = 12.5;
} // namespace

bool Cuadricoptero::colisionMundo() {
    const XYZ& c = esf_cuad.centro;
    if (c.x > kMundoXMax || c.x < kMundoXMin || c.y > kMundoYMax || c.y < kMundoYMin ||
        c.z > kMundoZMax || c.z < kMundoZMin)
        return true;
    // NaN fails every comparison above; taken as inside, it would be committed for good.
    return std::isnan(c.x) || std::isnan(c.y) || std::isnan(c.z);
}

bool Cuadricoptero::colisionConEsfera(ESFERA* esf) {
    const float d = norma(esf->centro, esf_cuad.centro);
    const float s = esf->r + esf_cuad.r;
    return s > d;
}

XYZ Cuadricoptero::puntoMasCercano(CAJA* caja) {
    XYZ punto = esf_cuad.centro;
    if (caja->pmin.x > punto.x)
        punto.x = caja->pmin.x;
    if (punto.x > caja->pmax.x)
        punto.x = caja->pmax.x;
    if (caja->pmin.y > punto.y)
        punto.y = caja->pmin.y;
    if (punto.y > caja->pmax.y)
        punto.y = caja->pmax.y;
    if (caja->pmin.z > punto.z)
        punto.z = caja->pmin.z;
    if (punto.z > caja->pmax.z)
        punto.z = caja->pmax.z;
    return punto;
}

bool Cuadricoptero::colisionCajaEsfera(CAJA* caja) {
    const float d = norma(puntoMasCercano(caja), esf_cuad.centro);
    return esf_cuad.r > d;
}

bool Cuadricoptero::colisionEsferaRayo() {
    const XYZ p1 = {rayo.p0.x - esf_cuad.centro.x, rayo.p0.y - esf_cuad.centro.y,
                    rayo.p0.z - esf_cuad.centro.z};
    const float b = DOTPROD(rayo.dir, p1);
    const float c = DOTPROD(p1, p1);
    const float disc = (b * b - c) + esf_cuad.r * esf_cuad.r;
    // A huge ray overflows float: an infinite b would make any line a hit.
    return std::isfinite(b) && std::isfinite(c) && std::isfinite(disc) && disc > 0;
}

void Cuadricoptero::detectaChoques() {
    bool choque;
    if (colisionMundo())
        choque = true;
    // Each box is tested only inside its enclosing sphere; box 1's sphere settles the call.
    else if (colisionConEsfera(&esf_col1))
        choque = colisionCajaEsfera(&col1);
    else
        choque = colisionConEsfera(&esf_col2) && colisionCajaEsfera(&col2);
    if (choque)
        esf_cuad.centro = p;
}

// --- Quadcopter model ---

void Cuadricoptero::dibujaAspa() {
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient_aspa);
    // A normal per corner shades the blade smoothly over its edges.
    for (const auto& cara : caras) {
        glBegin(GL_QUADS);
        for (int esquina : cara) {
            glNormal3fv(aspa_n[esquina]);
            glVertex3fv(aspa_v[esquina]);
        }
        glEnd();
    }
}

void Cuadricoptero::dibujaHelice() {
    const float angulos[4] = {45, 135, -45, -135};
    for (float angulo : angulos) {
        glPushMatrix();
        glRotatef(angulo, 0, 1, 0);
        dibujaAspa();
        glPopMatrix();
    }
}

void Cuadricoptero::dibujaBase() {
    for (const Brazo& brazo : brazos) {
        glPushMatrix();
        glTranslatef(brazo.t[0], brazo.t[1], brazo.t[2]);
        glRotatef(90, brazo.eje[0], brazo.eje[1], brazo.eje[2]);
        dibuja_cilindro(cil, nCil, 10);
        glPopMatrix();
    }
    for (const auto& poste : postes) {
        glPushMatrix();
        glTranslatef(poste[0], poste[1], poste[2]);
        glScalef(1, 0.3f, 1);
        dibuja_cilindro(cil, nCil, 10);
        glPopMatrix();
    }
    dibuja_esfera();
}

void Cuadricoptero::dibuja_esfera() {
    // Red while the pointing ray passes through the quadcopter.
    const GLfloat* ambiente =
        colisionEsferaRayo() ? mat_ambient_esfera_apuntada : mat_ambient_esfera;
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
    glMaterialfv(GL_FRONT, GL_AMBIENT, ambiente);
    glCallList(slist);
}

// --- World ---

void Cuadricoptero::dibujo() {
    glPushMatrix();
    glTranslatef(float(p.x), float(p.y), float(p.z));
    glRotatef(ang_x, 1, 0, 0);
    glRotatef(ang_z, 0, 0, 1);
    glRotatef(ang_y, 0, 1, 0);

    for (const Montaje& m : montajes) {
        glPushMatrix();
        glTranslatef(m.t[0], m.t[1], m.t[2]);
        glRotatef(m.giro < 0 ? -ang_aspas : ang_aspas, 0, 1, 0);
        dibujaHelice();
        glPopMatrix();
    }

    dibujaBase();
    glPopMatrix();
    dibujaMundo();
}

void Cuadricoptero::dibujaMundo() {
    for (const Caja& caja : cajas) {
        glPushMatrix();
        glTranslatef(caja.t[0], caja.t[1], caja.t[2]);
        glScalef(caja.e[0], caja.e[1], caja.e[2]);
        dibuja_cubo(cub, nCub);
        glPopMatrix();
    }

    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_shininess);
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient_suelo);
    // A tenth-length normal: without GL_NORMALIZE the floor shows mostly its ambient colour.
    glBegin(GL_POLYGON);
    glNormal3f(0, 0.1f, 0);
    glVertex3f(20, 0, 20);
    glVertex3f(20, 0, -20);
    glVertex3f(-20, 0, -20);
    glVertex3f(-20, 0, 20);
    glEnd();

    if (control)
        return;

    // The ray keeps the floor's material and normal; the width stays for later lines too.
    glLineWidth(3.0f);
    const XYZ& o = rayo.p0;
    const XYZ& d = rayo.dir;
    glBegin(GL_LINES);
    glVertex3f(float(o.x), float(o.y), float(o.z));
    glVertex3f(float(o.x + 20 * d.x), float(o.y + 20 * d.y), float(o.z + 20 * d.z));
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(float(o.x), float(o.y), float(o.z));
    glVertex3f(float(o.x - 20 * d.x), float(o.y - 20 * d.y), float(o.z - 20 * d.z));
    glEnd();
}

// --- Keys and animation tick ---

namespace {
const double kPaso = 0.5;         // translation per key
const XYZ kInicio = {0, 10, 0};   // where P puts the quadcopter
const float kGiroTecla = 10;      // yaw and tilt per key, degrees
const float kGiroTick = 2;        // automatic yaw per tick
const float kAspasTick = 5;       // propeller turn per tick
const float kNivelTick = 1;       // levelling per tick
const float kInclinacionMax = 50; // tilt limit either way
const float kVuelta = 360;

// Drops to 0 rather than to the sum less a turn: 356 + 10 gives 0.
float gira(float ang, float paso) {
    const float suma = ang + paso;
    return suma >= kVuelta ? 0 : suma;
}

void nivela(float& ang) {
    if (ang < 0) {
        ang += kNivelTick;
        if (ang > 0)
            ang = 0;
    } else if (ang > 0) {
        ang -= kNivelTick;
        if (ang < 0)
            ang = 0;
    }
}
} // namespace

void Cuadricoptero::keyPressEvent(QKeyEvent* e) {
    // Auto-repeats and modifiers are deliberately not looked at: holding a key keeps moving.
    esf_cuad.centro = p;
    switch (e->key()) {
    case Qt::Key_I:
        esf_cuad.centro.y += kPaso;
        detectaChoques();
        break;
    case Qt::Key_M:
        esf_cuad.centro.y -= kPaso;
        detectaChoques();
        break;
    case Qt::Key_J:
        esf_cuad.centro.x += kPaso;
        detectaChoques();
        break;
    case Qt::Key_L:
        esf_cuad.centro.x -= kPaso;
        detectaChoques();
        break;
    case Qt::Key_O:
        esf_cuad.centro.z += kPaso;
        detectaChoques();
        break;
    case Qt::Key_K:
        esf_cuad.centro.z -= kPaso;
        detectaChoques();
        break;
    case Qt::Key_P:
        esf_cuad.centro = kInicio;
        break;
    case Qt::Key_R:
        ang_y = gira(ang_y, kGiroTecla);
        break;
    case Qt::Key_Left:
        ang_x += kGiroTecla;
        if (ang_x >= kInclinacionMax)
            ang_x = kInclinacionMax;
        break;
    case Qt::Key_Right:
        ang_x -= kGiroTecla;
        if (ang_x <= -kInclinacionMax)
            ang_x = -kInclinacionMax;
        break;
    case Qt::Key_Up:
        ang_z -= kGiroTecla;
        if (ang_z <= -kInclinacionMax)
            ang_z = -kInclinacionMax;
        break;
    case Qt::Key_Down:
        ang_z += kGiroTecla;
        if (ang_z >= kInclinacionMax)
            ang_z = kInclinacionMax;
        break;
    case Qt::Key_E:
        estabiliza = !estabiliza;
        break;
    case Qt::Key_G:
        g_cuad = !g_cuad;
        break;
    case Qt::Key_Escape:
        g_aspas = !g_aspas;
        break;
    default:
        break;
    }
    // Every key is consumed here and ends in a commit and a frame, acted on or not.
    p = esf_cuad.centro;
    updateGL();
}

void Cuadricoptero::timerDone() {
    // May propose a carried position in the sphere's centre, checked below like any move.
    sondeaTracker();
    if (g_cuad)
        ang_y = gira(ang_y, kGiroTick);
    if (g_aspas)
        ang_aspas = gira(ang_aspas, kAspasTick);
    if (estabiliza) {
        nivela(ang_x);
        nivela(ang_z);
        if (ang_x == 0 && ang_z == 0)
            estabiliza = false;
    }
    // No copy of p first: the centre may hold a position proposed for this tick.
    detectaChoques();
    p = esf_cuad.centro;
    updateGL();
}

// --- Tracker ---

namespace {

const int kTrackerVid = 3908;
const int kTrackerPid = 61202;
const int kTrackerWriteEp = 2;
const int kTrackerReadEp = 130;
const int kRecordBytes = 72; // the fields the poll uses end at byte 72

// The record is little-endian whatever the host is.
quint32 recordWord(const unsigned char* record, int offset) {
    return quint32(record[offset]) | quint32(record[offset + 1]) << 8 |
           quint32(record[offset + 2]) << 16 | quint32(record[offset + 3]) << 24;
}

float recordFloat(const unsigned char* record, int offset) {
    const quint32 bits = recordWord(record, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

void Cuadricoptero::configuraTracker() {
    ptracker = new (std::nothrow) TrackerLink;
    if (!ptracker) {
        std::printf("Memory Allocation Error creating tracker communications module\n");
        return;
    }
    if (ptracker->UsbConnect(kTrackerVid, kTrackerPid, kTrackerWriteEp, kTrackerReadEp) < 0)
        std::printf("Error opening USB connection\n");
    saludaTracker();
    // Without access rights the failure above looks like a missing tracker; tell the two apart.
    if (ptracker->UsbAccessDenied())
        std::fputs("quadscene: no permission to open the tracker; install the udev rule "
                   "70-quadscene-tracker.rules (see quadscene(1)) and plug the tracker in again\n",
                   stderr);
    vigia = new (std::nothrow) TrackerWatch(ptracker);
}

// At start-up, and again whenever the tracker comes back on the bus.
void Cuadricoptero::saludaTracker() {
    std::printf("Conectado");
    std::fflush(stdout);

    ptracker->WriteTrkData("u1\r", 3);
    ptracker->WriteTrkData("f1\r", 3);
    ptracker->WriteTrkData("o1,2,4,6,10\r", 12);
    ptracker->WriteTrkData("\x12"
                           "1\r",
                           3);
    std::memset(command, 0, 100);
    ptracker->WriteTrkData("r1\r", 3);
    std::snprintf(command, sizeof command, "a1,%g,%g,%g,%g,%g,%g,%g,%g,%g\r", 0.0, 0.0, 0.0, 20.0,
                  0.0, 0.0, 0.0, 20.0, 0.0);
    ptracker->WriteTrkData(command, int(std::strlen(command)));
}

void Cuadricoptero::sondeaTracker() {
    if (!ptracker)
        return;
    if (vigia) {
        switch (vigia->check()) {
        case TrackerWatch::Lost:
            // As a release would: the ray follows the stylus again once records come back.
            control = false;
            std::fputs("quadscene: tracker lost; waiting for it to come back\n", stderr);
            if (m_recorder)
                m_recorder->unplugged();
            break;
        case TrackerWatch::Found:
            if (m_recorder)
                m_recorder->back();
            saludaTracker();
            return; // polled from the next tick on
        case TrackerWatch::Unchanged:
            break;
        }
    }
    ptracker->WriteTrkData("p", 1);
    const int n = ptracker->ReadTrkData(registro, sizeof registro);
    if (m_recorder)
        m_recorder->delivered(registro, n);
    decodificaRegistro(registro, n);
}

void Cuadricoptero::decodificaRegistro(const unsigned char* bytes, int n) {
    const int clAnt = click;
    // A short read (time-out, no link, a cut reply) carries no record: keep the last one.
    if (n < kRecordBytes)
        return;
    const float f8 = recordFloat(bytes, 8), f12 = recordFloat(bytes, 12),
                f16 = recordFloat(bytes, 16);
    const float f20 = recordFloat(bytes, 20), f24 = recordFloat(bytes, 24),
                f28 = recordFloat(bytes, 28);
    const float f32 = recordFloat(bytes, 32), f36 = recordFloat(bytes, 36),
                f40 = recordFloat(bytes, 40);
    const int boton = qint32(recordWord(bytes, 68));

    // Only the floats this tick will use must be usable: the position when a press grabs or
    // while carrying, the ray's triple while pointing. One that is not drops the record, lest
    // it fix a NaN grab reference or aim the ray nowhere. The grab tests the ray the last tick
    // left, so it is decided before anything changes.
    const bool agarra = clAnt == 0 && boton == 1 && colisionEsferaRayo();
    const bool lleva = control || agarra;
    const bool posicionFinita = std::isfinite(f8) && std::isfinite(f12) && std::isfinite(f16);
    const bool rayoFinito = std::isfinite(f32) && std::isfinite(f36) && std::isfinite(f40);
    // While carrying, a stylus across the float range from the grab gives a displacement that
    // no float holds.
    auto cabe = [](double v) { return std::fabs(v) <= double(FLT_MAX); };
    const bool posicionUsable = agarra ? posicionFinita
                                       : cabe(double(f8) - referencia.x) &&
                                             cabe(double(-f16) - referencia.y) &&
                                             cabe(double(f12) - referencia.z);
    if (lleva ? !posicionUsable : !rayoFinito)
        return;

    pData = reinterpret_cast<const float*>(bytes + 8);
    pFlag = reinterpret_cast<const int*>(bytes + 68);
    click = boton;

    // A triple the tick does not use may be garbage without costing the record; it is kept
    // whole from the last record that had it finite, so no field ever holds a NaN.
    if (rayoFinito) {
        angsTrk[0] = f32;
        angsTrk[1] = -f40;
        angsTrk[2] = f36;
    }
    if (std::isfinite(f20) && std::isfinite(f24) && std::isfinite(f28)) {
        angsEuler[0] = f20;
        angsEuler[1] = -f28;
        angsEuler[2] = f24;
    }

    if (agarra) {
        control = true;
        referencia = {f8, -f16, f12};
    }

    if (control) {
        posTrk[0] = float(double(f8) - referencia.x);
        posTrk[1] = float(double(-f16) - referencia.y);
        posTrk[2] = float(double(f12) - referencia.z);
        esf_cuad.centro.x = double(posTrk[0]) * 0.2;
        esf_cuad.centro.y = double(posTrk[1]) * 0.2 + 10.0;
        esf_cuad.centro.z = double(posTrk[2]) * 0.2;
        std::printf("%f   %f   %f   \n\n", esf_cuad.centro.x, esf_cuad.centro.y, esf_cuad.centro.z);
        if (click == 0)
            control = false;
    } else {
        rayo.dir = {angsTrk[1], angsTrk[2], angsTrk[0]};
    }
}
