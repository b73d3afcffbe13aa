// The scene view's meshes and what is drawn from them: the cube and the tube, the quadcopter
// (blades, propellers, frame and sphere) and the world around it.
#include "cuadricoptero.h"

#include <cmath>

namespace {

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

} // namespace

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
