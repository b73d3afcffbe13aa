// The scene view's motion: the vector helpers, the collision tests that every move goes
// through, the keys and the animation tick.
#include "cuadricoptero.h"
#include "ticktimes.h"

#include <QKeyEvent>

#include <cmath>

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
    TickTimes::mark(TickTimes::Tick);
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
