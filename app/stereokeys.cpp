/*
 * Turns the function keys and Ctrl+S that reach the view into changes of its stereo settings. An
 * event filter hands key presses to keyPressed, which updates the copy held here, pushes the
 * change into the view at once and shows a note, both as an image over the view and in the
 * window's title, until a timer ends it. Whether stereo is on is not tracked here: settings() asks
 * the view each time, so the note's text, its width and what Ctrl+S writes all follow what is
 * drawn.
 */
#include "stereokeys.h"

#include "scene/cuadricoptero.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

const int kModes = int(std::size(kStereoModeNames));
const int kNoteMargin = 8;  // device pixels between the note and its eye's image's edges
const int kNotePadding = 6; // around the text, in pixels at scale 1
const int kNoteFontPx = 16; // in pixels at scale 1

double within(double v, const DepthRange& range) {
    // Holds a stepped value at the end of its range: with a minimum of 0, a step of -0.5 from 0.25
    // gives 0, not -0.25.
    return std::min(range.max, std::max(range.min, v));
}

// White text on a dark box, at most `width` device pixels wide (wrapped to fit), its rows in
// GL's order.
QImage noteImage(const QString& line, int width, qreal scale) {
    QFont font;
    font.setPixelSize(qRound(kNoteFontPx * scale));
    font.setBold(true);
    const int padding = qRound(kNotePadding * scale);
    // The height is only a generous bound that leaves the text free to wrap downwards. The max
    // keeps the width positive when the window is narrower than the padding.
    const QRect room(0, 0, std::max(1, width - 2 * padding), 10000);
    const QRect text = QFontMetrics(font).boundingRect(room, Qt::TextWordWrap, line);
    QImage image(text.width() + 2 * padding, text.height() + 2 * padding, QImage::Format_RGBA8888);
    image.fill(QColor(32, 32, 32));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(padding, padding, text.width(), text.height()), Qt::TextWordWrap, line);
    painter.end();
    return image.mirrored();
}

} // namespace

QString stereoNote(const StereoSettings& s) {
    return QString("Stereo %1: %2, eyes %3, separation %4, zero parallax %5")
        .arg(s.stereo ? "on" : "off", kStereoModeNames[int(s.mode)],
             s.swapEyes ? "swapped" : "not swapped",
             QString::fromUtf8(writeKey(StereoKey::EyeSeparation, s)),
             QString::fromUtf8(writeKey(StereoKey::ZeroParallax, s)));
}

StereoKeys::StereoKeys(const StereoSettings& start, Cuadricoptero* view, QWidget* window)
    : QObject(window), m_view(view), m_window(window), m_settings(start) {
    m_noteTimer.setSingleShot(true);
    m_noteTimer.setInterval(kNoteMs);
    connect(&m_noteTimer, &QTimer::timeout, this, &StereoKeys::endNote);
    // The filter sees each key before the view does. Nothing is pushed to the view here, so it
    // must already draw with `start`, or the first step would begin from a value that is not on
    // show.
    view->installEventFilter(this);
}

StereoSettings StereoKeys::settings() const {
    StereoSettings now = m_settings;
    m_view->getEstereo(&now.stereo);
    return now;
}

bool StereoKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && event->type() == QEvent::KeyPress)
        return keyPressed(static_cast<const QKeyEvent*>(event));
    return QObject::eventFilter(watched, event);
}

// The view's own keys pass on untouched; these stop here. A held key repeats a step, not a
// switch.
bool StereoKeys::keyPressed(const QKeyEvent* key) {
    // Returning true keeps the key from the view. Repeats of F2 to F4 and Ctrl+S are swallowed
    // too, though they do nothing.
    const bool repeat = key->isAutoRepeat();
    switch (key->key()) {
    case Qt::Key_F2:
        if (!repeat)
            emit stereoToggled();
        break;
    case Qt::Key_F3:
        if (!repeat)
            m_view->setModoEstereo(m_settings.mode =
                                       nextMode(key->modifiers() & Qt::ShiftModifier ? -1 : 1));
        break;
    case Qt::Key_F4:
        if (!repeat)
            m_view->setIntercambiaOjos(m_settings.swapEyes = !m_settings.swapEyes);
        break;
    case Qt::Key_F5:
    case Qt::Key_F6:
        m_settings.eyeSeparation =
            within(m_settings.eyeSeparation +
                       (key->key() == Qt::Key_F5 ? -kSeparationStep : kSeparationStep),
                   kEyeSeparation);
        m_view->setProfundidad(m_settings.eyeSeparation, m_settings.zeroParallax);
        break;
    case Qt::Key_F7:
    case Qt::Key_F8:
        m_settings.zeroParallax = within(
            m_settings.zeroParallax + (key->key() == Qt::Key_F7 ? -kParallaxStep : kParallaxStep),
            kZeroParallax);
        m_view->setProfundidad(m_settings.eyeSeparation, m_settings.zeroParallax);
        break;
    case Qt::Key_S:
        if (!(key->modifiers() & Qt::ControlModifier))
            return false;
        if (!repeat)
            keep();
        return true;
    default:
        return false;
    }
    // Built after the change, so it shows the new values. Ctrl+S has returned by now, because
    // keep() shows a note of its own that this one would replace.
    if (!repeat || (key->key() >= Qt::Key_F5 && key->key() <= Qt::Key_F8))
        showNote(stereoNote(settings()));
    return true;
}

StereoMode StereoKeys::nextMode(int step) const {
    int mode = int(m_settings.mode);
    do {
        // Adding kModes keeps the remainder from going negative: stepping back from mode 0 gives
        // kModes - 1, the last one. A refused QuadBuffer is left by a further step the same way,
        // so Shift+F3 goes on backwards past it.
        mode = (mode + step + kModes) % kModes;
        // Only a context with a stereo visual has the buffers it draws into.
        if (StereoMode(mode) == StereoMode::QuadBuffer && !m_view->tieneEstereoCuadruple())
            m_view->avisaSinEstereo();
        else
            break;
    } while (true);
    return StereoMode(mode);
}

void StereoKeys::keep() {
    // Saves settings(), not m_settings, whose `stereo` is still the one the program started with.
    const QString path = stereoSettingsPath();
    QString why;
    if (keepStereoSettings(path, settings(), &why)) {
        showNote("Stereo settings kept in " + path);
        return;
    }
    const QString line =
        QString("cannot keep the stereo settings in %1: %2; it is as it was").arg(path, why);
    std::fprintf(stderr, "quadscene: %s\n", qPrintable(line));
    showNote(line);
}

void StereoKeys::showNote(const QString& line) {
    const qreal scale = m_view->devicePixelRatioF();
    // Widths are in device pixels, as the image is. A view 1920 wide at scale 1 gives each eye 960
    // side by side, which leaves 944 for the note after both margins.
    int width = qRound(m_view->width() * scale);
    // The modes that put the eyes side by side give each a half.
    const StereoSettings now = settings();
    if (now.stereo &&
        (now.mode == StereoMode::SideBySide || now.mode == StereoMode::SideBySideFull))
        width /= 2;
    m_view->setAviso(noteImage(line, width - 2 * kNoteMargin, scale));
    // Only the first of a run of notes saves the title; a later one would save the note before it
    // and endNote would put that back for good.
    if (!m_noting)
        m_title = m_window->windowTitle();
    m_noting = true;
    if (!m_window->isFullScreen())
        m_window->setWindowTitle(line);
    // Starting a running timer restarts it, so the latest note gets its full time.
    m_noteTimer.start();
    m_view->update();
}

void StereoKeys::endNote() {
    m_noting = false;
    m_view->setAviso(QImage());
    m_window->setWindowTitle(m_title);
    m_view->update();
}
