// glrecorder.cpp - the recording GL, GLU and GLX entry points; see glrecorder.h.
// Kept free of Qt: the GLX header's macros clash with Qt's names.
#include "glrecorder.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace glrec {
namespace {

// This and the variables below are plain globals shared by every entry point and hook, with no
// locking, so the GL calls and the test's calls to start() and stop() must come from one thread.
bool g_recording = false;
// A depth rather than a flag: each GLU wrapper raises it before forwarding and lowers it after, so
// recording resumes only when the outermost one has returned.
int g_inGlu = 0; // > 0 while GLU carries out a recorded call
int g_swaps = 0;
std::vector<Call> g_calls;
// Runs whether or not a recording is on; an empty function means no hook, which the wrapper checks
// before calling.
std::function<void()> g_beforeSwap;
std::function<void(int)> g_beforeClear;
int g_clears = 0; // since the clear hook was set

// The real entry point: next in the search order, or from the GL libraries themselves when the
// linker dropped them because this program defines every function it uses from them.
template <typename F> F real(const char* name) {
    // RTLD_NEXT skips this program's own definition. A plain lookup by name could find the wrapper
    // itself, which would then call itself without end.
    void* f = dlsym(RTLD_NEXT, name);
    // Each library is tried only while nothing has been found. The handles are not closed, because
    // the returned pointer must stay valid for the rest of the run.
    for (const char* lib : {"libGL.so.1", "libGLU.so.1"})
        if (!f)
            if (void* handle = dlopen(lib, RTLD_LAZY | RTLD_LOCAL))
                f = dlsym(handle, name);
    // Stops with the missing name printed, since the wrappers call the pointer without checking
    // it.
    if (!f) {
        std::fprintf(stderr, "glrecorder: %s not found in the GL libraries\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// The static local makes the lookup happen once per entry point, on its first call. decltype takes
// the pointer type from the GL header's declaration, so REAL(glEnd) yields a real_glEnd with the
// right signature.
#define REAL(fn) static const auto real_##fn = glrec::real<decltype(&fn)>(#fn)

// Each wrapper asks this before adding a call; forwarding to the real library does not depend on
// it.
bool active() {
    return g_recording && g_inGlu == 0;
}

// The returned reference points into g_calls and is good only until the next add(), which may move
// the vector's storage. Use it at once, as addVec and captureModelview do.
Call& add(const char* name, std::initializer_list<Arg> args) {
    g_calls.push_back(Call{name, args});
    return g_calls.back();
}

// Copies the n values at the time of the call, so the caller may reuse its array afterwards. The
// values follow the head: a glMaterialfv colour gives face, parameter, then four numbers.
void addVec(const char* name, std::initializer_list<Arg> head, const float* v, int n) {
    Call& c = add(name, head);
    for (int i = 0; i < n; ++i)
        c.args.push_back(Arg(v[i]));
}

// Must run before the real glBegin, because GL does not allow glGetFloatv between glBegin and
// glEnd. The query reads the modelview whatever the current matrix mode is, and has no wrapper
// here, so it leaves no trace in the recording.
void captureModelview(Call& c) {
    c.hasMatrix = true;
    glGetFloatv(GL_MODELVIEW_MATRIX, c.matrix.data());
}

// Values per glMaterialfv / glLightfv parameter.
int paramCount(GLenum pname) {
    // The result decides how many floats addVec reads through the caller's pointer: four for a
    // colour or GL_POSITION, for example, and one for the shininess.
    switch (pname) {
    case GL_SHININESS:
        return 1;
    case GL_SPOT_DIRECTION:
        return 3;
    default:
        return 4;
    }
}

// Pairs a value with its spelling; argText uses it both for whole enums and for single mask bits.
struct EnumName {
    unsigned value;
    const char* name;
};

// Searched from the top by exact value. An enum that is not listed still records, but its text is
// hexadecimal: GL_TRIANGLES comes out as 0x4. Add an entry here to have a name in the texts.
const EnumName kEnums[] = {
    {GL_LINES, "GL_LINES"},
    {GL_QUADS, "GL_QUADS"},
    {GL_QUAD_STRIP, "GL_QUAD_STRIP"},
    {GL_POLYGON, "GL_POLYGON"},
    {GL_FRONT, "GL_FRONT"},
    {GL_BACK, "GL_BACK"},
    {GL_FRONT_AND_BACK, "GL_FRONT_AND_BACK"},
    {GL_BACK_LEFT, "GL_BACK_LEFT"},
    {GL_BACK_RIGHT, "GL_BACK_RIGHT"},
    {GL_FRONT_LEFT, "GL_FRONT_LEFT"},
    {GL_FRONT_RIGHT, "GL_FRONT_RIGHT"},
    {GL_AMBIENT, "GL_AMBIENT"},
    {GL_DIFFUSE, "GL_DIFFUSE"},
    {GL_SPECULAR, "GL_SPECULAR"},
    {GL_EMISSION, "GL_EMISSION"},
    {GL_SHININESS, "GL_SHININESS"},
    {GL_AMBIENT_AND_DIFFUSE, "GL_AMBIENT_AND_DIFFUSE"},
    {GL_POSITION, "GL_POSITION"},
    {GL_LIGHT0, "GL_LIGHT0"},
    {GL_LIGHT_MODEL_AMBIENT, "GL_LIGHT_MODEL_AMBIENT"},
    {GL_PROJECTION, "GL_PROJECTION"},
    {GL_MODELVIEW, "GL_MODELVIEW"},
    {GL_COMPILE, "GL_COMPILE"},
    {GL_COMPILE_AND_EXECUTE, "GL_COMPILE_AND_EXECUTE"},
    {GL_SMOOTH, "GL_SMOOTH"},
    {GL_FLAT, "GL_FLAT"},
    {GL_POLYGON_SMOOTH, "GL_POLYGON_SMOOTH"},
    {GL_LIGHTING, "GL_LIGHTING"},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
    {GL_LINE_SMOOTH, "GL_LINE_SMOOTH"},
    {GL_POINT_SMOOTH, "GL_POINT_SMOOTH"},
    {GL_DITHER, "GL_DITHER"},
    {GL_CULL_FACE, "GL_CULL_FACE"},
    {GL_NORMALIZE, "GL_NORMALIZE"},
    {GL_BLEND, "GL_BLEND"},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
    {GLU_SILHOUETTE, "GLU_SILHOUETTE"},
    {GLU_FILL, "GLU_FILL"},
    {GLU_LINE, "GLU_LINE"},
    {GLU_SMOOTH, "GLU_SMOOTH"},
    {GLU_FLAT, "GLU_FLAT"},
};

// Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// values. They also show a float's rounding: 0.1f widened prints 0.10000000149011612, while the
// double 0.1 prints 0.10000000000000001.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string argText(const Arg& a) {
    const unsigned u = unsigned(a.v);
    if (a.kind == Arg::Enum) {
        for (const EnumName& e : kEnums)
            if (e.value == u)
                return e.name;
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%x", u);
        return buf;
    }
    // Names are joined in table order, whatever order the caller combined the bits in: 0x4100
    // gives GL_COLOR_BUFFER_BIT|GL_DEPTH_BUFFER_BIT. An empty mask gives 0.
    if (a.kind == Arg::Mask) {
        std::string out;
        const EnumName bits[] = {{GL_COLOR_BUFFER_BIT, "GL_COLOR_BUFFER_BIT"},
                                 {GL_DEPTH_BUFFER_BIT, "GL_DEPTH_BUFFER_BIT"},
                                 {GL_STENCIL_BUFFER_BIT, "GL_STENCIL_BUFFER_BIT"},
                                 {GL_ACCUM_BUFFER_BIT, "GL_ACCUM_BUFFER_BIT"}};
        for (const EnumName& b : bits)
            if (u & b.value)
                out += (out.empty() ? "" : "|") + std::string(b.name);
        return out.empty() ? "0" : out;
    }
    return number(a.v);
}

} // namespace

// The captured matrix is not part of the text, so two glBegin(GL_QUADS) calls under different
// modelviews compare equal here; compare the matrix field to tell them apart.
std::string Call::text() const {
    std::string out = name + "(";
    for (size_t i = 0; i < args.size(); ++i)
        out += (i ? "," : "") + argText(args[i]);
    return out + ")";
}

void start() {
    g_calls.clear();
    g_recording = true;
}

// Moves the calls out and leaves g_calls empty, so a second stop() without a start() returns an
// empty list.
std::vector<Call> stop() {
    g_recording = false;
    return std::exchange(g_calls, {});
}

bool recording() {
    return g_recording;
}

int swaps() {
    return g_swaps;
}

void setBeforeSwap(std::function<void()> hook) {
    g_beforeSwap = std::move(hook);
}

// Resetting the count with the hook makes the numbering start at 0 for each hook set, however many
// clears came before.
void setBeforeClear(std::function<void(int)> hook) {
    g_beforeClear = std::move(hook);
    g_clears = 0;
}

Arg e(unsigned glenum) {
    return Arg(glenum, Arg::Enum);
}

Arg mask(unsigned bits) {
    return Arg(bits, Arg::Mask);
}

// Builds a Call and formats it with the same text() as recorded ones, so expected and actual
// strings cannot differ in formatting. The argument's type matters: pass 0.1f for a float entry
// point, as 0.1 gives another text.
std::string call(const std::string& name, std::initializer_list<Arg> args) {
    return Call{name, args}.text();
}

// Widens each float as addVec does, so an array sent through a vector entry point such as
// glVertex3fv and the same array passed here give identical text.
std::string call(const std::string& name, const float* values, int count) {
    Call c{name, {}};
    for (int i = 0; i < count; ++i)
        c.args.push_back(Arg(values[i]));
    return c.text();
}

// Keeps the recorded order, not the order of the names, and a repeated name does not repeat a
// call. For glBegin, glVertex3f, glEnd and the names glEnd, glBegin, the result is glBegin then
// glEnd.
std::vector<std::string> texts(const std::vector<Call>& calls,
                               const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        bool wanted = names.empty();
        for (const std::string& n : names)
            wanted = wanted || n == c.name;
        if (wanted)
            out.push_back(c.text());
    }
    return out;
}

} // namespace glrec

using glrec::Arg;
using glrec::e;

// The entry points below replace the GL library's for the whole test program.
extern "C" {

// Adds the call and takes its modelview before forwarding, while the matrix may still be queried.
// The matrix lets a test place the vertices that follow.
void glBegin(GLenum mode) {
    REAL(glBegin);
    if (glrec::active())
        glrec::captureModelview(glrec::add("glBegin", {e(mode)}));
    real_glBegin(mode);
}

void glEnd() {
    REAL(glEnd);
    if (glrec::active())
        glrec::add("glEnd", {});
    real_glEnd();
}

// The f, d and v forms are recorded under their own names, so a test can tell which one was sent
// even when the values are equal.
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    REAL(glNormal3f);
    if (glrec::active())
        glrec::add("glNormal3f", {x, y, z});
    real_glNormal3f(x, y, z);
}

void glNormal3fv(const GLfloat* v) {
    REAL(glNormal3fv);
    if (glrec::active())
        glrec::addVec("glNormal3fv", {}, v, 3);
    real_glNormal3fv(v);
}

void glNormal3d(GLdouble x, GLdouble y, GLdouble z) {
    REAL(glNormal3d);
    if (glrec::active())
        glrec::add("glNormal3d", {x, y, z});
    real_glNormal3d(x, y, z);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    REAL(glVertex3f);
    if (glrec::active())
        glrec::add("glVertex3f", {x, y, z});
    real_glVertex3f(x, y, z);
}

void glVertex3fv(const GLfloat* v) {
    REAL(glVertex3fv);
    if (glrec::active())
        glrec::addVec("glVertex3fv", {}, v, 3);
    real_glVertex3fv(v);
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z) {
    REAL(glVertex3d);
    if (glrec::active())
        glrec::add("glVertex3d", {x, y, z});
    real_glVertex3d(x, y, z);
}

void glMaterialfv(GLenum face, GLenum pname, const GLfloat* params) {
    REAL(glMaterialfv);
    if (glrec::active())
        glrec::addVec("glMaterialfv", {e(face), e(pname)}, params, glrec::paramCount(pname));
    real_glMaterialfv(face, pname, params);
}

void glMaterialf(GLenum face, GLenum pname, GLfloat param) {
    REAL(glMaterialf);
    if (glrec::active())
        glrec::add("glMaterialf", {e(face), e(pname), param});
    real_glMaterialf(face, pname, param);
}

void glPushMatrix() {
    REAL(glPushMatrix);
    if (glrec::active())
        glrec::add("glPushMatrix", {});
    real_glPushMatrix();
}

void glPopMatrix() {
    REAL(glPopMatrix);
    if (glrec::active())
        glrec::add("glPopMatrix", {});
    real_glPopMatrix();
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    REAL(glTranslatef);
    if (glrec::active())
        glrec::add("glTranslatef", {x, y, z});
    real_glTranslatef(x, y, z);
}

void glTranslated(GLdouble x, GLdouble y, GLdouble z) {
    REAL(glTranslated);
    if (glrec::active())
        glrec::add("glTranslated", {x, y, z});
    real_glTranslated(x, y, z);
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    REAL(glRotatef);
    if (glrec::active())
        glrec::add("glRotatef", {angle, x, y, z});
    real_glRotatef(angle, x, y, z);
}

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
    REAL(glRotated);
    if (glrec::active())
        glrec::add("glRotated", {angle, x, y, z});
    real_glRotated(angle, x, y, z);
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
    REAL(glScalef);
    if (glrec::active())
        glrec::add("glScalef", {x, y, z});
    real_glScalef(x, y, z);
}

void glScaled(GLdouble x, GLdouble y, GLdouble z) {
    REAL(glScaled);
    if (glrec::active())
        glrec::add("glScaled", {x, y, z});
    real_glScaled(x, y, z);
}

void glMultMatrixf(const GLfloat* m) {
    REAL(glMultMatrixf);
    if (glrec::active())
        glrec::addVec("glMultMatrixf", {}, m, 16);
    real_glMultMatrixf(m);
}

void glMultMatrixd(const GLdouble* m) {
    REAL(glMultMatrixd);
    // Has its own loop because addVec takes floats, and passing these values through float would
    // lose bits. The sixteen values keep their column-major order.
    if (glrec::active()) {
        glrec::Call& c = glrec::add("glMultMatrixd", {});
        for (int i = 0; i < 16; ++i)
            c.args.push_back(Arg(m[i]));
    }
    real_glMultMatrixd(m);
}

void glLoadIdentity() {
    REAL(glLoadIdentity);
    if (glrec::active())
        glrec::add("glLoadIdentity", {});
    real_glLoadIdentity();
}

void glMatrixMode(GLenum mode) {
    REAL(glMatrixMode);
    if (glrec::active())
        glrec::add("glMatrixMode", {e(mode)});
    real_glMatrixMode(mode);
}

void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
               GLdouble zFar) {
    REAL(glFrustum);
    if (glrec::active())
        glrec::add("glFrustum", {left, right, bottom, top, zNear, zFar});
    real_glFrustum(left, right, bottom, top, zNear, zFar);
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    REAL(glViewport);
    if (glrec::active())
        glrec::add("glViewport", {double(x), double(y), double(width), double(height)});
    real_glViewport(x, y, width, height);
}

void glDrawBuffer(GLenum mode) {
    REAL(glDrawBuffer);
    if (glrec::active())
        glrec::add("glDrawBuffer", {e(mode)});
    real_glDrawBuffer(mode);
}

// The hook comes first, so it sees the buffers as they are before this clear. GL calls it makes
// pass through these wrappers too and, while recording, land ahead of the glClear.
void glClear(GLbitfield bits) {
    REAL(glClear);
    if (glrec::g_beforeClear)
        glrec::g_beforeClear(glrec::g_clears++);
    if (glrec::active())
        glrec::add("glClear", {glrec::mask(bits)});
    real_glClear(bits);
}

void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    REAL(glColorMask);
    if (glrec::active())
        glrec::add("glColorMask", {double(r), double(g), double(b), double(a)});
    real_glColorMask(r, g, b, a);
}

void glScissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    REAL(glScissor);
    if (glrec::active())
        glrec::add("glScissor", {double(x), double(y), double(width), double(height)});
    real_glScissor(x, y, width, height);
}

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    REAL(glClearColor);
    if (glrec::active())
        glrec::add("glClearColor", {r, g, b, a});
    real_glClearColor(r, g, b, a);
}

// The modelview is taken before the list runs, since the list may change it; it is the matrix the
// list starts from.
void glCallList(GLuint list) {
    REAL(glCallList);
    if (glrec::active())
        glrec::captureModelview(glrec::add("glCallList", {double(list)}));
    real_glCallList(list);
}

// Forwards first to have the result to return. Only the range is recorded, not the list name GL
// hands out.
GLuint glGenLists(GLsizei range) {
    REAL(glGenLists);
    const GLuint first = real_glGenLists(range);
    if (glrec::active())
        glrec::add("glGenLists", {double(range)});
    return first;
}

// Calls made until glEndList are still recorded one by one as they are sent, even with GL_COMPILE,
// where GL stores them without executing them.
void glNewList(GLuint list, GLenum mode) {
    REAL(glNewList);
    if (glrec::active())
        glrec::add("glNewList", {double(list), e(mode)});
    real_glNewList(list, mode);
}

void glEndList() {
    REAL(glEndList);
    if (glrec::active())
        glrec::add("glEndList", {});
    real_glEndList();
}

void glLineWidth(GLfloat width) {
    REAL(glLineWidth);
    if (glrec::active())
        glrec::add("glLineWidth", {width});
    real_glLineWidth(width);
}

void glLightfv(GLenum light, GLenum pname, const GLfloat* params) {
    REAL(glLightfv);
    if (glrec::active())
        glrec::addVec("glLightfv", {e(light), e(pname)}, params, glrec::paramCount(pname));
    real_glLightfv(light, pname, params);
}

void glLightModelfv(GLenum pname, const GLfloat* params) {
    REAL(glLightModelfv);
    // The ambient colour has four values; the other light model parameters have one.
    if (glrec::active())
        glrec::addVec("glLightModelfv", {e(pname)}, params,
                      pname == GL_LIGHT_MODEL_AMBIENT ? 4 : 1);
    real_glLightModelfv(pname, params);
}

void glShadeModel(GLenum mode) {
    REAL(glShadeModel);
    if (glrec::active())
        glrec::add("glShadeModel", {e(mode)});
    real_glShadeModel(mode);
}

void glEnable(GLenum cap) {
    REAL(glEnable);
    if (glrec::active())
        glrec::add("glEnable", {e(cap)});
    real_glEnable(cap);
}

void glDisable(GLenum cap) {
    REAL(glDisable);
    if (glrec::active())
        glrec::add("glDisable", {e(cap)});
    real_glDisable(cap);
}

// The quadric's address is left out of this and the other GLU records, because it can differ from
// run to run and would spoil comparison by text.
GLUquadric* gluNewQuadric() {
    REAL(gluNewQuadric);
    GLUquadric* q = real_gluNewQuadric();
    if (glrec::active())
        glrec::add("gluNewQuadric", {});
    return q;
}

void gluDeleteQuadric(GLUquadric* q) {
    REAL(gluDeleteQuadric);
    if (glrec::active())
        glrec::add("gluDeleteQuadric", {});
    real_gluDeleteQuadric(q);
}

void gluQuadricDrawStyle(GLUquadric* q, GLenum draw) {
    REAL(gluQuadricDrawStyle);
    if (glrec::active())
        glrec::add("gluQuadricDrawStyle", {e(draw)});
    real_gluQuadricDrawStyle(q, draw);
}

void gluQuadricNormals(GLUquadric* q, GLenum normal) {
    REAL(gluQuadricNormals);
    if (glrec::active())
        glrec::add("gluQuadricNormals", {e(normal)});
    real_gluQuadricNormals(q, normal);
}

// The sphere is added before the depth goes up, as active() would refuse it afterwards. The
// glBegin and vertex calls GLU then makes are forwarded but leave no record.
void gluSphere(GLUquadric* q, GLdouble radius, GLint slices, GLint stacks) {
    REAL(gluSphere);
    if (glrec::active())
        glrec::add("gluSphere", {radius, double(slices), double(stacks)});
    ++glrec::g_inGlu;
    real_gluSphere(q, radius, slices, stacks);
    --glrec::g_inGlu;
}

// Recorded as its nine arguments; the matrix calls GLU makes from them are held back by the depth,
// as in gluSphere.
void gluLookAt(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centerX, GLdouble centerY,
               GLdouble centerZ, GLdouble upX, GLdouble upY, GLdouble upZ) {
    REAL(gluLookAt);
    if (glrec::active())
        glrec::add("gluLookAt", {eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ});
    ++glrec::g_inGlu;
    real_gluLookAt(eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ);
    --glrec::g_inGlu;
}

// The count rises before the hook runs, so swaps() inside the hook includes this swap. The hook
// precedes the real swap because the back buffer's contents are undefined after it. active() is
// asked after the hook, so a hook that calls stop() gets a recording without this swap, and one
// that calls start() has it as the first call.
void glXSwapBuffers(Display* dpy, GLXDrawable drawable) {
    REAL(glXSwapBuffers);
    ++glrec::g_swaps;
    if (glrec::g_beforeSwap)
        glrec::g_beforeSwap();
    if (glrec::active())
        glrec::add("glXSwapBuffers", {});
    real_glXSwapBuffers(dpy, drawable);
}

} // extern "C"
