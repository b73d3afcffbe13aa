// cuadricoptero.h - the OpenGL scene view: owns the quadcopter, the world, the camera and the
// tracker link, and draws them in mono or stereo (see stereomode.h for where the eyes go).
#ifndef QUADSCENE_CUADRICOPTERO_H
#define QUADSCENE_CUADRICOPTERO_H

#include "geometry.h"
#include "stereomode.h"
#include "tracker/stylusfilter.h"
#include "tracker/trackerprotocol.h"
#include "tracker/trackerseat.h"

#include <GL/glu.h>
#include <QGLWidget>
#include <QImage>

class QKeyEvent;
class QTimer;
class StylusRecorder;
class TrackerLink;
class TrackerWatch;

class Cuadricoptero : public QGLWidget {
    Q_OBJECT

public:
    // The stereo mode says where the two images of a stereo frame go, for the whole run; the
    // seat says where the tracker is plugged in, or that there is none to look for.
    Cuadricoptero(QGLFormat ftm, QWidget* parent, StereoMode modo = StereoMode::QuadBuffer,
                  const TrackerSeat& asiento = TrackerSeat());
    ~Cuadricoptero() override;

    QSizePolicy sizePolicy() const;

    static constexpr int kTickMs = 15; // the animation timer's period

    // Camera and stereo
    void setCamara(float xe, float ye, float ze, float xv, float yv, float zv, float xa, float ya,
                   float za);
    void getCamara(float* xe, float* ye, float* ze, float* xv, float* yv, float* zv, float* xa,
                   float* ya, float* za) {
        *xe = float(camara.vp.x);
        *ye = float(camara.vp.y);
        *ze = float(camara.vp.z);
        *xv = float(camara.vd.x);
        *yv = float(camara.vd.y);
        *zv = float(camara.vd.z);
        *xa = float(camara.vu.x);
        *ya = float(camara.vu.y);
        *za = float(camara.vu.z);
    }
    void getEstereo(bool* edo) { *edo = estereo; }
    void setEstereo(bool edo);
    // Each eye's image where the other's would go, in every mode.
    void setIntercambiaOjos(bool si) { intercambiaOjos = si; }
    // Eye separation and the distance of zero parallax, in scene units.
    void setProfundidad(double separacion, double paralajeCero);
    // Where the two images go, from the next frame on.
    void setModoEstereo(StereoMode modo);
    // The context has the left and right back buffers that quad-buffered stereo draws into.
    bool tieneEstereoCuadruple() const { return format().stereo(); }
    // Says once in the run that quad-buffered stereo cannot be shown on this display.
    void avisaSinEstereo();
    // An image (RGBA, its first row the bottom one) drawn over the top left of each eye's
    // image from the next frame on, until a null one is given. Without one, frames are as ever.
    void setAviso(const QImage& imagen) { aviso = imagen; }

    // Vector helpers: double arithmetic, float results
    void CROSSPROD(XYZ u, XYZ v, XYZ* rs);
    float DOTPROD(XYZ u, XYZ v);
    void Normalize(XYZ* rs);
    float norma(XYZ p1, XYZ p2);

    // Meshes
    void crea_cubo(float v[][3], float n[][3], float l);
    void crea_cilindro(float v[][3], float normal[][3], int n, float r, float l);
    void dibuja_cubo(const float v[][3], const float n[][3]);
    void dibuja_cilindro(const float v[][3], const float n[][3], int m);

    // Collisions
    bool colisionMundo();
    bool colisionConEsfera(ESFERA* esf);
    XYZ puntoMasCercano(CAJA* caja);
    bool colisionCajaEsfera(CAJA* caja);
    bool colisionEsferaRayo();
    void detectaChoques();

    // Quadcopter model and world
    void dibujaAspa();
    void dibujaHelice();
    void dibujaBase();
    void dibuja_esfera();
    void dibujo();
    void dibujaMundo();

    // Tracker
    void sondeaTracker();
    // Every later poll hands the recorder what its read delivered; null stops that.
    // A tracker that is not there when recording starts is kept as away from the start.
    void setRecorder(StylusRecorder* recorder);
    // The filter the stylus goes through from the next record on; none by default.
    void setFiltro(const StylusFilterSettings& ajustes) { filtro = StylusFilter(ajustes); }

signals:
    void changeSize();

public slots:
    void timerDone();
    void initscreen();
    void stop();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    // A frame the window system asks for: the stencil pattern is written again with it.
    void paintEvent(QPaintEvent* e) override;
    // Sets the stencil pattern of the interleaved modes for where the view is on the screen.
    void sigueVentana();
    // The view's bottom-left device pixel on its monitor: column from the monitor's left
    // column, row from its top row. Asks the X server again only after something moved.
    QPoint esquinaEnMonitor();

    QTimer* timer;                           // animation timer, kTickMs
    GLUquadricObj* sphere;                   // quadric behind the sphere display list
    GLuint slist;                            // display list of the radius-4 sphere
    float ang_aspas;                         // propeller angle, degrees
    float ang_x;                             // tilt about x, degrees
    float ang_z;                             // tilt about z, degrees
    float ang_y;                             // heading about y, degrees
    bool g_aspas;                            // the tick spins the propellers
    bool estabiliza;                         // the tick levels the tilt back to zero
    bool g_cuad;                             // the tick turns the heading by itself
    float cil[20][3];                        // cylinder vertices, two per segment
    float nCil[10][3];                       // cylinder normals, one per segment
    RAYO rayo;                               // the pointing ray
    float cub[8][3];                         // unit cube corners
    float nCub[8][3];                        // cube normals, one per corner
    bool estereo;                            // draw in stereo
    StereoMode modoEstereo;                  // where the two stereo images go
    bool sinEstereoAvisado;                  // the missing stereo visual has been reported
    CAMARA camara;                           // the viewing camera
    XYZ r;                                   // stereo eye offset of the current frame
    XYZ p;                                   // committed quadcopter position
    float izquierda, derecha, arriba, abajo; // frustum bounds at the near plane
    float near, far;                         // clip planes
    float wd2;                               // frustum half-height at the near plane
    float ndfl;                              // near / focal length
    float radio;                             // aspect ratio
    float radianes;                          // half the aperture, radians
    ESFERA esf_col1;                         // bounding sphere of col1
    ESFERA esf_col2;                         // bounding sphere of col2
    ESFERA esf_cuad;       // quadcopter collision sphere; centre = proposed position
    CAJA col1;             // obstacle box 1
    CAJA col2;             // obstacle box 2
    TrackerLink* ptracker; // the tracker link
    float posTrk[3];       // stylus displacement since the grab, scene axes
    float angsTrk[3];      // record triple at offsets 32..43, scene axes; aims the ray
    float angsEuler[3];    // record triple at offsets 20..31, scene axes
    const float* pData;    // into the poll's record: first position float
    const int* pFlag;      // into the poll's record: button word
    int click;             // button word of the last record
    XYZ referencia;        // stylus position at the grab
    bool control;          // the quadcopter is held by the stylus
    char command[101];     // formatted tracker command

    // Turns what one read delivered (n bytes, n < 0 on a failed read) into scene state; the
    // read ended `llegada` seconds into the monotonic clock, or now.
    void decodificaRegistro(const unsigned char* bytes, int n, double llegada);
    void decodificaRegistro(const unsigned char* bytes, int n);
    StylusFilter filtro; // between the decoded record and the scene, when active

private:
    // One image: projection shifted sideways by `desplazamiento`, eye at vp + ojo.
    void dibujaVista(GLenum buffer, double desplazamiento, XYZ ojo);
    // Sends the image meant for `buffer` where the stereo mode puts it, and clears there.
    void preparaImagen(GLenum buffer);
    void guardaDestino();
    void restauraDestino();
    // Draws the aviso into each eye's image, over everything, leaving GL's state as it was.
    void dibujaAviso();
    // The part of the found viewport that an eye's image fills when a mode splits it.
    void mitadDelOjo(bool derecho, GLint region[4]) const;
    // The interleaved modes: the right eye's pixels get stencil 1, the left eye's 0.
    void preparaEntrelazado(bool derecho);
    void marcaPlantilla();
    void configuraTracker(const TrackerSeat& asiento);
    void conectaSerie(const TrackerSeat& asiento);
    void trackerPerdido(); // the watch found the tracker gone
    // The view's native window on the desktop, in device pixels, as the X server has it.
    bool lugarEnServidor(QRect* lugar);
    void vigilaLugar(); // starts taking the X server's notices of moves, on X11
    void olvidaLugar();
    void saludaTracker();

    TrackerWatch* vigia; // follows the tracker off the bus and back; null without a link

    alignas(4) unsigned char registro[trackerprotocol::kReadSize]; // the poll's record buffer
    StylusRecorder* m_recorder = nullptr; // keeps every poll's read, when set

    bool intercambiaOjos = false;     // each eye's image goes where the other's would
    QImage aviso;                     // drawn over each eye's image while not null
    GLint bitsPlantilla = -1;         // stencil bits of the context; -1 before it is made
    bool sinPlantillaAvisado = false; // the missing stencil has been reported
    int paridadVentana = -1;          // screen parity of the view's origin the pattern is for
    bool estampaNueva = false;        // the pattern changed since GL last got it
    bool plantillaEscrita = false;    // the stencil holds the pattern, for vistaPlantilla
    bool vistaExpuesta = false;       // the window system has asked for a frame of the view
    GLint vistaPlantilla[4] = {};     // the viewport the stencil pattern was written for
    GLubyte estampa[128] = {};        // 32 x 32 polygon stipple: set bits are right-eye pixels

    class AvisoDeMovimiento;                 // notes the X server's notices of moved windows
    AvisoDeMovimiento* vigiaLugar = nullptr; // null off X11, where the toolkit's place is used
    bool lugarViejo = true;                  // a window may have moved since esquina was found
    QPoint lugarLogico;                      // the view's mapToGlobal when esquina was found
    QSize tamanoLogico;                      // and its size then
    QPoint esquina;                          // esquinaEnMonitor's last answer

    // What the modes that share one back buffer change per eye, as the frame found it.
    struct Destino {
        GLint vista[4];       // viewport
        GLboolean canales[4]; // colour mask
        GLboolean recorte;    // scissor test enabled
        GLint caja[4];        // scissor box
        GLboolean plantilla;  // stencil test enabled
        GLboolean punteado;   // polygon stipple enabled
        GLboolean hondura;    // depth test enabled
        GLint prueba[3];      // stencil function, reference, value mask
        GLint operacion[3];   // stencil fail, depth fail, depth pass
        GLint escritura;      // stencil write mask
        GLint limpia;         // stencil clear value
    } previo;
};

#endif
