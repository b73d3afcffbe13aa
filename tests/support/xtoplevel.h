// xtoplevel - another client's top-level window on the X display: where it is, and asking it
// to close as a window manager would.
#ifndef QUADSCENE_XTOPLEVEL_H
#define QUADSCENE_XTOPLEVEL_H

#include <QRect>

// The geometry of the viewable top-level window of the program name (its WM_CLASS), or an empty
// rectangle.
QRect topLevelGeometry(const char* name);

// Sends WM_DELETE_WINDOW to that window; false when there is none.
bool closeTopLevel(const char* name);

#endif
