// The scene view's place on its monitor in device pixels, for the patterns of the interleaved
// modes. The toolkit's positions are in scaled units when a scale factor is set, which cannot
// name an odd device pixel; the X server's own translation of the view's window can.
#include "cuadricoptero.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the toolkit's names.
#include <GL/glx.h>
#include <X11/Xlib.h>

// Any window of the program that the server moves or resizes may have moved the view: its own
// window, or the top-level one it sits in (the window manager tells of that one by a notice of
// its own, since a move of the frame does not move the window inside it).
class Cuadricoptero::AvisoDeMovimiento : public QAbstractNativeEventFilter {
public:
    explicit AvisoDeMovimiento(bool* movido) : movido(movido) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~AvisoDeMovimiento() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& tipo, void* mensaje, long*) override {
        if (tipo == "xcb_generic_event_t") {
            const auto* e = static_cast<const xcb_generic_event_t*>(mensaje);
            if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY)
                *movido = true;
        }
        return false;
    }

private:
    bool* movido; // the view's lugarViejo
};

void Cuadricoptero::vigilaLugar() {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        vigiaLugar = new AvisoDeMovimiento(&lugarViejo);
}

void Cuadricoptero::olvidaLugar() {
    delete vigiaLugar;
    vigiaLugar = nullptr;
}

bool Cuadricoptero::lugarEnServidor(QRect* lugar) {
    // The view's context is current: its display is the toolkit's own connection, so the
    // server has seen every move the toolkit asked for when it answers.
    Display* pantalla = vigiaLugar ? glXGetCurrentDisplay() : nullptr;
    if (!pantalla)
        return false;
    const ::Window ventana = ::Window(winId());
    ::Window raiz = 0, hijo = 0;
    int x = 0, y = 0;
    unsigned ancho = 0, alto = 0, borde = 0, bits = 0;
    if (!XGetGeometry(pantalla, ventana, &raiz, &x, &y, &ancho, &alto, &borde, &bits))
        return false;
    if (!XTranslateCoordinates(pantalla, ventana, raiz, 0, 0, &x, &y, &hijo))
        return false;
    *lugar = QRect(x, y, int(ancho), int(alto));
    return true;
}

QPoint Cuadricoptero::esquinaEnMonitor() {
    // Per frame only this: the toolkit's place and size, and the server's notices.
    const QPoint logico = mapToGlobal(QPoint(0, 0));
    if (!lugarViejo && logico == lugarLogico && size() == tamanoLogico)
        return esquina;
    lugarViejo = false;
    lugarLogico = logico;
    tamanoLogico = size();

    QRect lugar; // the view on the desktop, device pixels
    if (!lugarEnServidor(&lugar)) {
        const qreal escala = devicePixelRatioF();
        lugar = QRect(qRound(logico.x() * escala), qRound(logico.y() * escala),
                      qRound(width() * escala), qRound(height() * escala));
    }
    // The monitor that holds the view's centre. A screen's origin is in device pixels even
    // under a scale factor; only its size is scaled.
    QPoint monitor;
    const QWindow* superior = window()->windowHandle();
    if (QScreen* suya = superior ? superior->screen() : nullptr) {
        monitor = suya->geometry().topLeft();
        for (QScreen* otra : suya->virtualSiblings()) {
            const QRect g = otra->geometry();
            if (QRect(g.topLeft(), g.size() * otra->devicePixelRatio()).contains(lugar.center())) {
                monitor = g.topLeft();
                break;
            }
        }
    }
    esquina = QPoint(lugar.left() - monitor.x(), lugar.bottom() - monitor.y());
    return esquina;
}
