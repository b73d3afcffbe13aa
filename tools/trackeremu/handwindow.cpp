/*
 * Lets a person steer the stylus with mouse and keyboard while the tracker serves it. The
 * HandStylus holds the only copy of the sample: each action reads it, changes the copy, stores it
 * back and calls showSample(), which rewrites the labels and repaints the pad. Reading and storing
 * lock separately, so a change made in between would be lost; this works as long as the window's
 * thread is the only writer. Positions are kept in record axes and rays are worked on in scene
 * axes, with trackerprotocol converting between them.
 */
#include "handwindow.h"

#include "handstylus.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

// A direction in scene axes, not necessarily of unit length. Doubles keep the rotation arithmetic
// finer than the floats of the sample.
struct Dir {
    double x, y, z;
};

// The ray as the scene aims it from the sample's tip triple.
Dir rayOf(const StylusSample& s) {
    float scene[3], d[3];
    trackerprotocol::toSceneAxes(s.tip, scene);
    trackerprotocol::rayOfSceneTip(scene, d);
    return {double(d[0]), double(d[1]), double(d[2])};
}

// Writes the tip triple only; position and button stay as they were.
void setRay(StylusSample* s, const Dir& d) {
    const float direction[3] = {float(d.x), float(d.y), float(d.z)};
    trackerprotocol::recordTipForRay(direction, s->tip);
}

// The pad: drags and the wheel over it steer the stylus; it draws where the stylus is.
class Pad : public QWidget {
public:
    // Both pointers are borrowed, and the stylus must outlive the pad, which reads it on each
    // repaint.
    Pad(HandWindow* window, HandStylus* stylus)
        : QWidget(window), m_window(window), m_stylus(stylus) {
        setMinimumSize(260, 240);
        setCursor(Qt::CrossCursor);
    }

protected:
    // Without this, the first move of a drag would jump by the distance from where the last one
    // ended.
    void mousePressEvent(QMouseEvent* e) override { m_last = e->pos(); }

    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint d = e->pos() - m_last;
        m_last = e->pos();
        // With both buttons down, moving wins. Screen y grows downwards, which suits moveStylus()
        // but has to be negated for aimRay(), where up is positive.
        if (e->buttons() & Qt::LeftButton)
            m_window->moveStylus(d.x() * HandWindow::kUnitsPerPixel,
                                 d.y() * HandWindow::kUnitsPerPixel, 0);
        else if (e->buttons() & Qt::RightButton)
            m_window->aimRay(d.x() * HandWindow::kDegreesPerPixel,
                             -d.y() * HandWindow::kDegreesPerPixel);
    }

    // Qt reports 120 for an ordinary notch, so a fine wheel's step of 30 moves a quarter of
    // kUnitsPerNotch.
    void wheelEvent(QWheelEvent* e) override {
        // Turning the wheel away pushes the stylus away from the viewer.
        m_window->moveStylus(0, 0, -e->angleDelta().y() / 120.0f * HandWindow::kUnitsPerNotch);
    }

    void paintEvent(QPaintEvent*) override {
        const StylusSample s = m_stylus->sample();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), s.button ? QColor(255, 236, 220) : QColor(240, 244, 250));
        p.setPen(QColor(205, 212, 225));
        // The offset puts a grid line through the middle: at width 260 the lines start at 10 and
        // one falls on 130.
        for (int x = width() / 2 % 20; x < width(); x += 20)
            p.drawLine(x, 0, x, height());
        for (int y = height() / 2 % 20; y < height(); y += 20)
            p.drawLine(0, y, width(), y);
        const QPointF centre(width() / 2.0, height() / 2.0);
        p.setPen(QColor(150, 160, 180));
        p.drawLine(QPointF(centre.x(), 0), QPointF(centre.x(), height()));
        p.drawLine(QPointF(0, centre.y()), QPointF(width(), centre.y()));

        // The stylus in its plane (A across, C down), on the scale a drag moves it.
        QPointF at = centre + QPointF(s.pos[0], s.pos[2]) / double(HandWindow::kUnitsPerPixel);
        // Kept in by the dot's radius of 6, so it stays whole at the edge. Only the drawing is
        // limited; the sample may lie further out.
        at.setX(qBound(6.0, at.x(), width() - 6.0));
        at.setY(qBound(6.0, at.y(), height() - 6.0));
        // The ray as the scene's camera sees it: across and up.
        const Dir d = rayOf(s);
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // A ray of no length has no direction to draw, and would divide by zero.
        if (len > 0) {
            p.setPen(QPen(QColor(70, 130, 180), 2));
            // A ray across the view is 40 pixels long, and one with depth looks shorter: (0.6, 0,
            // -0.8) gives 24.
            p.drawLine(at, at + QPointF(d.x, -d.y) / len * 40);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(s.button ? QColor(220, 60, 30) : QColor(40, 60, 160));
        p.drawEllipse(at, 6, 6);
        p.setPen(QColor(90, 90, 90));
        p.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignBottom | Qt::AlignLeft,
                   "left drag: move   wheel: depth   right drag: aim");
    }

private:
    HandWindow* m_window;
    HandStylus* m_stylus;
    QPoint m_last;
};

} // namespace

HandWindow::HandWindow(HandStylus* stylus, QWidget* parent) : QWidget(parent), m_stylus(stylus) {
    setWindowTitle("trackeremu: stylus by hand");
    // The window takes the keyboard while the pad and the button refuse it, so that arrows and
    // Space arrive in keyPressEvent(). A focused button would take Space for itself.
    setFocusPolicy(Qt::StrongFocus);

    m_pad = new Pad(this, stylus);
    m_pad->setFocusPolicy(Qt::NoFocus);

    m_numbers = new QLabel(this);
    m_numbers->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_numbers->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_numbers->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_numbers->setMinimumWidth(190);

    m_button = new QPushButton("Button (Space)", this);
    m_button->setCheckable(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    connect(m_button, &QPushButton::toggled, this, &HandWindow::setButton);

    QLabel* keys = new QLabel("Arrows: aim\nPage Up / Down: depth\nHome: start over", this);

    QVBoxLayout* side = new QVBoxLayout;
    side->addWidget(m_numbers, 1);
    side->addWidget(keys);
    side->addWidget(m_button);
    m_line = new QLabel(this);
    m_line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QHBoxLayout* top = new QHBoxLayout;
    top->addWidget(m_pad, 1);
    top->addLayout(side);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(m_line);

    // The request count moves on its own.
    QTimer* refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &HandWindow::showSample);
    refresh->start(100);
    // Fills the labels before the first tick; it needs the pad and both labels to exist.
    showSample();
}

void HandWindow::moveStylus(float across, float down, float depth) {
    // Across, down and towards the viewer are the scene's +x, -y and +z as its camera sees them.
    StylusSample s = m_stylus->sample();
    // A drag of 2 across and 3 down becomes (2, -3, 0) in the scene.
    const float scene[3] = {across, -down, depth};
    float record[3];
    trackerprotocol::toRecordAxes(scene, record);
    for (int i = 0; i < 3; ++i)
        s.pos[i] += record[i];
    m_stylus->setSample(s);
    showSample();
}

// Angles are in degrees. The ray is made unit length, turned about the vertical, then tilted about
// a level axis, and stored as a new tip; the position does not change.
void HandWindow::aimRay(float right, float up) {
    StylusSample s = m_stylus->sample();
    Dir d = rayOf(s);
    // The scene tests the ray against the quadcopter as if it were of unit length.
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (n > 0)
        d = {d.x / n, d.y / n, d.z / n};
    // Right turns the ray about the vertical; up tilts it about the level axis across it.
    const double a = right * kPi / 180;
    // From (0, 0, -1), straight away from the viewer, 90 degrees to the right gives (1, 0, 0).
    d = {d.x * std::cos(a) - d.z * std::sin(a), d.y, d.x * std::sin(a) + d.z * std::cos(a)};
    const double b = up * kPi / 180;
    Dir h = {-d.z, 0, d.x}; // d x (0, 1, 0)
    const double hl = std::sqrt(h.x * h.x + h.z * h.z);
    // A vertical ray has no level axis across it, so the tilt is left out.
    if (hl > 0) {
        h = {h.x / hl, 0, h.z / hl};
        // Rodrigues' rotation about h, with c = h x d and k = h . d. For d = (0, 0, -1), h is (1,
        // 0, 0) and c is (0, 1, 0), so the result is (0, sin b, -cos b): a positive angle tilts
        // up.
        const Dir c = {h.y * d.z - h.z * d.y, h.z * d.x - h.x * d.z, h.x * d.y - h.y * d.x};
        const double k = h.x * d.x + h.z * d.z;
        const Dir t = {d.x * std::cos(b) + c.x * std::sin(b) + h.x * k * (1 - std::cos(b)),
                       d.y * std::cos(b) + c.y * std::sin(b),
                       d.z * std::cos(b) + c.z * std::sin(b) + h.z * k * (1 - std::cos(b))};
        // 0.98 is the sine of about 78.5 degrees. From 75 degrees, a tilt of 5 more would reach 80
        // and is dropped whole, not cut to the limit; the turn to the side still counts.
        const double len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
        // Never over the top: past straight up or down the turning axis would flip.
        if (std::fabs(t.y) < 0.98 * len)
            d = t;
    }
    setRay(&s, d);
    m_stylus->setSample(s);
    showSample();
}

void HandWindow::setButton(bool held) {
    StylusSample s = m_stylus->sample();
    s.button = held ? 1 : 0;
    m_stylus->setSample(s);
    // setChecked() emits toggled, which calls this method again with the same value; the test ends
    // the recursion there. After a click the two already agree.
    if (m_button->isChecked() != held)
        m_button->setChecked(held);
    showSample();
}

void HandWindow::reset() {
    m_stylus->setSample(StylusScript::neutral());
    // If the button was down, this comes back through setButton(false), which reads the neutral
    // sample just stored. If it was up, no signal is sent, hence the showSample() below.
    m_button->setChecked(false);
    showSample();
}

void HandWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        aimRay(-kDegreesPerKey, 0);
        break;
    case Qt::Key_Right:
        aimRay(kDegreesPerKey, 0);
        break;
    case Qt::Key_Up:
        aimRay(0, kDegreesPerKey);
        break;
    case Qt::Key_Down:
        aimRay(0, -kDegreesPerKey);
        break;
    case Qt::Key_PageUp:
        moveStylus(0, 0, -kUnitsPerNotch);
        break;
    case Qt::Key_PageDown:
        moveStylus(0, 0, kUnitsPerNotch);
        break;
    case Qt::Key_Space:
        // Space toggles and its release does nothing; with auto-repeat, holding it down would flip
        // the button again and again. The other keys may repeat.
        if (!event->isAutoRepeat())
            setButton(!m_button->isChecked());
        break;
    case Qt::Key_Home:
        reset();
        break;
    default:
        // The base class ignores the event, which lets it travel on to a parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
}

void HandWindow::closeEvent(QCloseEvent* event) {
    emit closed();
    event->accept();
}

void HandWindow::showSample() {
    // One copy serves the numbers and the script line, so they agree with each other.
    const StylusSample s = m_stylus->sample();
    const Dir d = rayOf(s);
    StylusReply reply{StylusReply::Record, s, StylusScript::kRecordSize};
    // writeStep() is given no length, so the buffer has to have the size meant for it.
    char line[kStepLineSize];
    writeStep(reply, line);
    m_numbers->setText(QString::asprintf("stylus  A %8.2f\n"
                                         "        B %8.2f\n"
                                         "        C %8.2f\n"
                                         "ray     x %8.3f\n"
                                         "        y %8.3f\n"
                                         "        z %8.3f\n"
                                         "button    %8d\n"
                                         "records   %8ld",
                                         double(s.pos[0]), double(s.pos[1]), double(s.pos[2]), d.x,
                                         d.y, d.z, int(s.button), m_stylus->requests()));
    m_line->setText("script line: " + QString::fromLatin1(line).trimmed());
    m_pad->update();
}
