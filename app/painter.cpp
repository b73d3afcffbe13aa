/*
 * Builds the main window and carries camera numbers between the scene view and nine text fields.
 * The shorter constructors hand over to the last one, which does the building. A click on the
 * camera button runs leeDatos, then newCamara, which passes the floats to the view and has
 * initCamara refill the fields from it. Stereo changes from the start setting, the button and
 * StereoKeys all go through activa, so the button's label follows them.
 */
#include "painter.h"

#include "fieldvalue.h"
#include "fullscreen.h"
#include "scene/cuadricoptero.h"
#include "stereokeys.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QLabel* makeHeading(const char* text, QWidget* parent) {
    QLabel* label = new QLabel(parent);
    label->setMaximumHeight(20);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QTextEdit* makeField(QWidget* parent) {
    QTextEdit* field = new QTextEdit(parent);
    field->setMaximumHeight(30);
    field->setMaximumWidth(80);
    // A field holds one short number; arrows beside it would pass for a spin box's.
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return field;
}

float readValue(const QTextEdit* field) {
    return fieldValue(field->toPlainText());
}

// One decimal is kept: 1.26 shows as 1.3, and that rounded text is what leeDatos reads later.
// Alignment belongs to the current paragraph, which setText has just replaced, so it is set after
// the text.
void showValue(QTextEdit* field, float value) {
    field->setText(QString::asprintf("%.1f", double(value)));
    field->setAlignment(Qt::AlignCenter);
}

} // namespace

Painter::Painter(QWidget* parent) : Painter(StereoMode::QuadBuffer, parent) {}

Painter::Painter(StereoMode stereoMode, QWidget* parent)
    : Painter(StereoSettings{stereoMode}, parent) {}

Painter::Painter(const StereoSettings& stereo, QWidget* parent)
    : Painter(stereo, TrackerSeat(), parent) {}

Painter::Painter(const StereoSettings& stereo, const TrackerSeat& trackerSeat, QWidget* parent)
    : Painter(stereo, trackerSeat, nullptr, parent) {}

Painter::Painter(const StereoSettings& stereo, const TrackerSeat& trackerSeat, QScreen* screen,
                 QWidget* parent)
    : QWidget(parent) {
    // The GL view makes the native window as it is built, on the screen the window has by
    // then: the given one, so that full screen at start covers that monitor.
    if (screen) {
        // windowHandle() is null while a widget has no window; the attribute makes one exist for
        // the next line to move.
        setAttribute(Qt::WA_NativeWindow);
        windowHandle()->setScreen(screen);
    }
    // This bounds setGeometry too: the 500x360 that main asks for becomes 800x360.
    setMinimumSize(800, 355);

    QGLFormat format;
    // Set before the view is built, since a GL context's format is fixed when it is created.
    format.setStereo(stereo.mode == StereoMode::QuadBuffer);
    cuad = new Cuadricoptero(format, this, stereo.mode, trackerSeat);
    cuad->setIntercambiaOjos(stereo.swapEyes);
    cuad->setProfundidad(stereo.eyeSeparation, stereo.zeroParallax);

    QGridLayout* grid = new QGridLayout;
    grid->addWidget(cuad, 0, 1);
    grid->setColumnStretch(1, 10);

    et_eye = makeHeading("Punto Ojo (x,y,z):", this);
    et_view = makeHeading("Punto Centro (x,y,z):", this);
    et_arr = makeHeading("Punto Arriba (x,y,z):", this);

    txt_xeye = makeField(this);
    txt_yeye = makeField(this);
    txt_zeye = makeField(this);
    txt_xview = makeField(this);
    txt_yview = makeField(this);
    txt_zview = makeField(this);
    txt_xarr = makeField(this);
    txt_yarr = makeField(this);
    txt_zarr = makeField(this);

    fij_camara = new QPushButton(tr("Fija Camara"), this);
    fij_camara->setFont(QFont("Times", 14, QFont::Bold, false));
    // Slots on one signal run in the order they were connected. The other way round, newCamara
    // would send the old floats and overwrite the typed text before leeDatos could read it.
    connect(fij_camara, SIGNAL(clicked()), this, SLOT(leeDatos()));
    connect(fij_camara, SIGNAL(clicked()), this, SLOT(newCamara()));

    bot_estero = new QPushButton(tr("Activa VE"), this);
    bot_estero->setFont(QFont("Times", 14, QFont::Bold, false));
    connect(bot_estero, SIGNAL(clicked()), this, SLOT(activa()));
    // --stereo (or stereo=true) is the button pressed before anything else.
    if (stereo.stereo)
        activa();
    connect(new StereoKeys(stereo, cuad, this), SIGNAL(stereoToggled()), this, SLOT(activa()));

    initCamara();

    QVBoxLayout* panel = new QVBoxLayout;
    grid->addLayout(panel, 0, 0);
    panel->addWidget(et_eye, 1);
    panel->addWidget(txt_xeye, 0, Qt::AlignCenter);
    panel->addWidget(txt_yeye, 0, Qt::AlignCenter);
    panel->addWidget(txt_zeye, 0, Qt::AlignCenter);
    panel->addWidget(et_view, 1);
    panel->addWidget(txt_xview, 0, Qt::AlignCenter);
    panel->addWidget(txt_yview, 0, Qt::AlignCenter);
    panel->addWidget(txt_zview, 0, Qt::AlignCenter);
    panel->addWidget(et_arr, 1);
    panel->addWidget(txt_xarr, 0, Qt::AlignCenter);
    panel->addWidget(txt_yarr, 0, Qt::AlignCenter);
    panel->addWidget(txt_zarr, 0, Qt::AlignCenter);
    panel->addWidget(fij_camara);
    panel->addWidget(bot_estero);

    setLayout(grid);
    pantalla = new FullScreen(this, grid, panel, cuad);
}

Painter::~Painter() = default;

void Painter::setFullScreen(bool on) {
    pantalla->setOn(on);
}

// The view gives a direction but the fields show a point: with the eye at z 5 and a direction of
// -1, the centre field shows 4.0.
void Painter::initCamara() {
    cuad->getCamara(&xe, &ye, &ze, &xv, &yv, &zv, &xa, &ya, &za);
    showValue(txt_xeye, xe);
    showValue(txt_yeye, ye);
    showValue(txt_zeye, ze);
    showValue(txt_xview, xv + xe);
    showValue(txt_yview, yv + ye);
    showValue(txt_zview, zv + ze);
    showValue(txt_xarr, xa);
    showValue(txt_yarr, ya);
    showValue(txt_zarr, za);
}

void Painter::leeDatos() {
    xe = readValue(txt_xeye);
    ye = readValue(txt_yeye);
    ze = readValue(txt_zeye);
    xv = readValue(txt_xview);
    yv = readValue(txt_yview);
    zv = readValue(txt_zview);
    xa = readValue(txt_xarr);
    ya = readValue(txt_yarr);
    za = readValue(txt_zarr);
}

// Expects xv, yv and zv to hold the centre point, as leeDatos leaves them. Right after initCamara
// they hold the direction, so in the same example -1 would be sent as the centre's z instead of 4.
void Painter::newCamara() {
    cuad->setCamara(xe, ye, ze, xv, yv, zv, xa, ya, za);
    initCamara();
}

// The state is asked of the view at each toggle, not remembered here. The label names what the
// next press will do.
void Painter::activa() {
    cuad->getEstereo(&edo);
    if (edo) {
        cuad->setEstereo(false);
        bot_estero->setText("Activa VE");
    } else {
        cuad->setEstereo(true);
        bot_estero->setText("Desativa VE");
    }
}
