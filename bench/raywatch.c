/* raywatch - notes when the X server's picture shows the pointing ray in one of two places.
 *
 * Usage: raywatch AX AY BX BY [SIZE]
 * Watches the screen of $DISPLAY through the damage extension. After every change it reads two
 * SIZE x SIZE squares (9 unless told) of the root window, centred on (AX, AY) and (BX, BY), and
 * calls the picture "A" when only the first holds a lit pixel, "B" when only the second does,
 * "-" otherwise. Each time that call changes it prints "STATE SECONDS" on standard output, the
 * time being CLOCK_MONOTONIC when the change was reported. Runs until it is stopped. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int lit(Display* dpy, Window root, int cx, int cy, int size) {
    XImage* img = XGetImage(dpy, root, cx - size / 2, cy - size / 2, (unsigned)size, (unsigned)size,
                            AllPlanes, ZPixmap);
    int found = 0;
    if (!img)
        return -1;
    for (int y = 0; y < size && !found; ++y)
        for (int x = 0; x < size && !found; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            /* The background is black; the ray is lit well above the noise of smoothing. */
            found = ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 60;
        }
    XDestroyImage(img);
    return found;
}

static char state(Display* dpy, Window root, const int* probe, int size) {
    int a = lit(dpy, root, probe[0], probe[1], size);
    int b = lit(dpy, root, probe[2], probe[3], size);
    return a == 1 && b == 0 ? 'A' : a == 0 && b == 1 ? 'B' : '-';
}

int main(int argc, char** argv) {
    int probe[4], size = argc == 6 ? atoi(argv[5]) : 9;
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s AX AY BX BY [SIZE]\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < 4; ++i)
        probe[i] = atoi(argv[i + 1]);
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "raywatch: cannot open the display '%s'\n", XDisplayName(NULL));
        return 1;
    }
    int damageEvent, damageError;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        fprintf(stderr, "raywatch: the X server has no damage extension\n");
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    setvbuf(stdout, NULL, _IOLBF, 0);
    signal(SIGPIPE, SIG_DFL);

    char last = 0;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != damageEvent + XDamageNotify)
            continue;
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        /* Taken before reading, so that a change while reading gives another event. */
        XDamageSubtract(dpy, damage, None, None);
        char now = state(dpy, root, probe, size);
        if (now != last) {
            printf("%c %lld.%09ld\n", now, (long long)t.tv_sec, t.tv_nsec);
            last = now;
        }
    }
}
