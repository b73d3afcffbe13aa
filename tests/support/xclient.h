// xclient - another program's top-level window as the X server sees it, on any of the display's
// X screens, with or without a window manager's frame around it.
#ifndef QUADSCENE_XCLIENT_H
#define QUADSCENE_XCLIENT_H

#include <QByteArray>
#include <QRect>

struct XClient {
    int screen = -1;              // the X screen it is on; -1: no viewable window of that name
    QRect geometry;               // in its root window's coordinates, without the frame
    QRect view;                   // its largest viewable child window, in the client's coordinates
    int shownChildren = 0;        // its viewable child windows
    bool fullScreenState = false; // _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN
    unsigned long window = 0;     // its id
};

// The viewable window whose WM_CLASS name is `name`, on `display` (":N").
XClient findClient(const QByteArray& display, const char* name);

// The X screens of `display`; 0 when it cannot be opened.
int screenCount(const QByteArray& display);

// A window manager has announced itself on the X screen (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRuns(const QByteArray& display, int screen);

#endif
