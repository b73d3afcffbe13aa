/*
 * Inspects another program's windows through a short-lived X connection: each public function
 * opens a Connection, puts its questions to the server and closes it on return. findClient
 * searches the screens in turn, with findNamed descending through the window tree, and then
 * measures what was found. A window that disappears midway makes a request fail, which the code
 * reads from the call's result and passes over.
 */
#include "xclient.h"

// Xlib's macros (None, Bool, Status, ...) would clash with Qt's headers; it stays in here.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

// A window may go between finding it and asking about it; Xlib's own handler would end the test.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

struct Connection {
    Display* display;
    explicit Connection(const QByteArray& name) : display(XOpenDisplay(name.constData())) {
        // Xlib keeps one error handler for the whole process, so this one also serves other Xlib
        // connections and stays set after this display is closed.
        XSetErrorHandler(ignoreError);
    }
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
};

bool named(Display* d, Window w, const char* name) {
    XClassHint hint;
    if (!XGetClassHint(d, w, &hint))
        return false;
    const bool same = std::strcmp(hint.res_name, name) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return same;
}

// Depth first: a window manager puts the client inside frames of its own.
Window findNamed(Display* d, Window under, const char* name) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, under, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        // A window that is not viewable is skipped with its whole subtree, since nothing beneath
        // it can be viewable either.
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        // The name alone is not enough: an InputOnly window or one a single pixel wide is passed
        // over, and the search goes on beneath it.
        found = named(d, children[i], name) && a.c_class == InputOutput && a.width > 1
                    ? children[i]
                    : findNamed(d, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

bool hasAtom(Display* d, Window w, const char* property, const char* value) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 atoms. A property that is not set still gives Success but leaves data null,
    // hence the second test.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) != Success ||
        !data)
        return false;
    const Atom wanted = XInternAtom(d, value, False);
    bool found = false;
    // Xlib returns 32-bit items as longs, the size of Atom, so the array is stepped by Atom and
    // not by four bytes.
    for (unsigned long i = 0; i < items; ++i)
        found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
    XFree(data);
    return found;
}

} // namespace

// client.screen stays -1 until a window has been both found and measured, and the loop uses it as
// its stop sign; the lowest-numbered screen with such a window wins.
XClient findClient(const QByteArray& display, const char* name) {
    XClient client;
    Connection c(display);
    if (!c.display)
        return client;
    for (int s = 0; s < ScreenCount(c.display) && client.screen < 0; ++s) {
        const Window root = RootWindow(c.display, s);
        const Window w = findNamed(c.display, root, name);
        if (!w)
            continue;
        XWindowAttributes a;
        Window child = 0;
        int x = 0, y = 0;
        // The attributes give x and y relative to the parent, perhaps a frame. A client at (4, 20)
        // in a frame at (100, 50) has to be reported at (104, 70), which translating its corner to
        // the root gives.
        if (!XGetWindowAttributes(c.display, w, &a) ||
            !XTranslateCoordinates(c.display, w, root, 0, 0, &x, &y, &child))
            continue;
        client.screen = s;
        client.window = w;
        client.geometry = QRect(x, y, a.width, a.height);
        client.fullScreenState = hasAtom(c.display, w, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
        Window r = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(c.display, w, &r, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes ca;
                if (!XGetWindowAttributes(c.display, children[i], &ca) ||
                    ca.map_state != IsViewable)
                    continue;
                ++client.shownChildren;
                // An empty QRect has area 0, so the first child with any area is taken; of two
                // equal areas the earlier stays.
                if (ca.width * ca.height > client.view.width() * client.view.height())
                    client.view = QRect(ca.x, ca.y, ca.width, ca.height);
            }
            if (children)
                XFree(children);
        }
    }
    return client;
}

int screenCount(const QByteArray& display) {
    Connection c(display);
    return c.display ? ScreenCount(c.display) : 0;
}

bool windowManagerRuns(const QByteArray& display, int screen) {
    Connection c(display);
    // RootWindow indexes the display's screen array unchecked, so a number past the end must be
    // turned away first.
    if (!c.display || screen >= ScreenCount(c.display))
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(c.display, RootWindow(c.display, screen),
                           XInternAtom(c.display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items == 1;
    if (data)
        XFree(data);
    return found;
}
