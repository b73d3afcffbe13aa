// glrecorder.h - records the OpenGL and GLU calls that the scene view sends, in order.
//
// A test program that links glrecorder.cpp gets its own definitions of the GL entry points the
// scene uses; each one records its arguments while recording is on and then forwards to the real
// library. Calls that GLU makes from inside gluSphere or gluLookAt are forwarded but not
// recorded, so a recording holds what our code sent, not how GLU carries it out.
#ifndef QUADSCENE_GLRECORDER_H
#define QUADSCENE_GLRECORDER_H

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace glrec {

// One argument: a number (floats arrive widened to double), a GL enum shown by its name, or a
// glClear mask shown as its bits.
struct Arg {
    enum Kind { Number, Enum, Mask };
    Arg(double value) : v(value), kind(Number) {}
    Arg(double value, Kind k) : v(value), kind(k) {}
    double v;
    Kind kind;
};

struct Call {
    std::string name;
    std::vector<Arg> args;
    bool hasMatrix = false;         // modelview captured (glBegin, glCallList)
    std::array<float, 16> matrix{}; // column-major, as glGetFloatv returns it

    double arg(size_t i) const { return args.at(i).v; }
    std::string text() const; // "glBegin(GL_QUADS)", "glVertex3fv(1,0.5,0)"
};

// Starts a new recording (drops the previous one).
void start();
// Stops recording and returns what was recorded.
std::vector<Call> stop();
bool recording();

// Buffer swaps through glXSwapBuffers since the program started, recording or not.
int swaps();
// Runs before every buffer swap, with the swapping context current; empty to clear.
void setBeforeSwap(std::function<void()> hook);
// Runs before every glClear, with the number of clears since it was set (0 first); empty to
// clear.
void setBeforeClear(std::function<void(int)> hook);

// Expected-call builders for comparisons by text.
Arg e(unsigned glenum);  // an enum argument
Arg mask(unsigned bits); // a glClear mask
std::string call(const std::string& name, std::initializer_list<Arg> args = {});
std::string call(const std::string& name, const float* values, int count);

// The texts of the calls whose names are in `names` (all calls when empty).
std::vector<std::string> texts(const std::vector<Call>& calls,
                               const std::vector<std::string>& names = {});

} // namespace glrec

#endif
