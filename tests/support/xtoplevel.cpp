/*
 * Finds a program's window among the direct children of the default screen's root and either
 * reports its geometry or asks it to close. Both public functions open a connection, call
 * findTopLevel and let Connection close the display on return. A display that cannot be opened and
 * a window that is not found give the same answer, an empty rectangle or false.
 */
#include "xtoplevel.h"

// Xlib's macros (None, Bool, Status, ...) would clash with Qt's headers; it stays in here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace {

struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
};

// Without a window manager the program's window is a direct child of the root; Qt names it by
// the program in WM_CLASS.
Window findTopLevel(Display* d, const char* name, XWindowAttributes* attributes) {
    Window root = DefaultRootWindow(d), parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return 0;
    // XQueryTree lists children from the bottom of the stack up, so of two matches the lower
    // window is taken.
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint;
        if (XGetClassHint(d, children[i], &hint)) {
            if (std::strcmp(hint.res_name, name) == 0 &&
                XGetWindowAttributes(d, children[i], attributes) &&
                attributes->map_state == IsViewable)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

QRect topLevelGeometry(const char* name) {
    Connection c;
    if (!c.display)
        return {};
    XWindowAttributes a;
    if (!findTopLevel(c.display, name, &a))
        return {};
    // The window's parent is the root, so these coordinates are already the screen's.
    return QRect(a.x, a.y, a.width, a.height);
}

bool closeTopLevel(const char* name) {
    Connection c;
    if (!c.display)
        return false;
    XWindowAttributes a;
    const Window w = findTopLevel(c.display, name, &a);
    if (!w)
        return false;
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(c.display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(c.display, w, False, NoEventMask, &e);
    // Waits until the server has handled the request, not until the window has closed; a caller
    // has to wait for that itself.
    XSync(c.display, False);
    return true;
}
