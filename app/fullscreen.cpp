#include "fullscreen.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

FullScreen::FullScreen(QWidget* window, QGridLayout* grid, QLayout* panel, QWidget* view)
    : QObject(window), m_window(window), m_grid(grid), m_view(view) {
    for (int i = 0; i < panel->count(); ++i)
        if (QWidget* w = panel->itemAt(i)->widget())
            m_panel << w;
    m_panelHidden.resize(m_panel.size());
    view->installEventFilter(this);
}

void FullScreen::setOn(bool on) {
    if (on == m_on)
        return;
    if (on)
        enter();
    else
        leave();
}

bool FullScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_view || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F11)
        return false;
    // A held key would flip the screen back and forth.
    if (!key->isAutoRepeat())
        toggle();
    return true;
}

void FullScreen::enter() {
    m_on = true;
    m_geometry = m_window->geometry();
    m_state = m_window->windowState();
    m_minimum = m_window->minimumSize();
    m_margins = m_grid->contentsMargins();
    m_spacing[0] = m_grid->horizontalSpacing();
    m_spacing[1] = m_grid->verticalSpacing();
    for (int i = 0; i < m_panel.size(); ++i) {
        m_panelHidden[i] = m_panel[i]->isHidden();
        m_panel[i]->hide();
    }
    // Not a pixel of margin: a stereo display splits the whole frame.
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    m_window->setMinimumSize(0, 0);
    // A panel field that had the focus is gone; the view's keys go on working.
    m_view->setFocus();
    // Without a window manager the full-screen state alone moves nothing. Set after that state,
    // a geometry would end it; set before, a window manager's full screen agrees with it.
    m_window->setGeometry(m_window->screen()->geometry());
    m_window->showFullScreen();
    // A window shown for the first time straight into full screen has not had its layout place
    // the view yet.
    m_grid->invalidate();
    m_grid->activate();
}

void FullScreen::leave() {
    m_on = false;
    m_grid->setContentsMargins(m_margins);
    m_grid->setHorizontalSpacing(m_spacing[0]);
    m_grid->setVerticalSpacing(m_spacing[1]);
    for (int i = 0; i < m_panel.size(); ++i)
        m_panel[i]->setHidden(m_panelHidden[i]);
    m_window->setMinimumSize(m_minimum);
    if (m_state & Qt::WindowMaximized) {
        m_window->showMaximized();
        return;
    }
    m_window->showNormal();
    // A window that started full screen has no normal geometry of Qt's to go back to.
    m_window->setGeometry(m_geometry);
}
