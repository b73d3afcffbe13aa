// painter.h - the main window: the scene view on the right, the camera panel on the left.
#ifndef QUADSCENE_PAINTER_H
#define QUADSCENE_PAINTER_H

#include "stereosettings.h"
#include "tracker/trackerseat.h"

#include <QWidget>

class Cuadricoptero;
class FullScreen;
class QLabel;
class QPushButton;
class QScreen;
class QTextEdit;

class Painter : public QWidget {
    Q_OBJECT

public:
    explicit Painter(QWidget* parent = nullptr);
    // The GL format asks for a stereo visual only when the stereo images go to one.
    explicit Painter(StereoMode stereoMode, QWidget* parent = nullptr);
    explicit Painter(const StereoSettings& stereo, QWidget* parent = nullptr);
    // The tracker is looked for on the seat given.
    Painter(const StereoSettings& stereo, const TrackerSeat& trackerSeat,
            QWidget* parent = nullptr);
    // The window opens on `screen` (null: where Qt puts it); its GL view is made there.
    Painter(const StereoSettings& stereo, const TrackerSeat& trackerSeat, QScreen* screen,
            QWidget* parent = nullptr);
    ~Painter() override;

    // The scene view alone over the whole monitor, or the window and panel as they were.
    void setFullScreen(bool on);

private slots:
    void initCamara(); // camera to fields
    void leeDatos();   // fields to the panel's floats
    void newCamara();  // panel's floats to the camera, then back to the fields
    void activa();     // toggle stereo

private:
    Cuadricoptero* cuad;
    QLabel* et_eye;  // heading of the eye fields
    QLabel* et_view; // heading of the centre fields
    QLabel* et_arr;  // heading of the up fields
    QTextEdit *txt_xeye, *txt_yeye, *txt_zeye;
    QTextEdit *txt_xview, *txt_yview, *txt_zview;
    QTextEdit *txt_xarr, *txt_yarr, *txt_zarr;
    QPushButton* fij_camara; // applies the fields to the camera
    QPushButton* bot_estero; // switches stereo on and off
    float xe, ye, ze;        // eye position
    float xv, yv, zv;        // view direction after initCamara, centre point after leeDatos
    float xa, ya, za;        // up vector
    bool edo;                // stereo state before the last toggle
    FullScreen* pantalla;    // full screen on and off (F11)
};

#endif
