// fullscreen.h - FullScreen: puts the main window's scene view over its whole monitor, alone,
// and gives the window and its camera panel back as they were; F11 in the view toggles it.
#ifndef QUADSCENE_FULLSCREEN_H
#define QUADSCENE_FULLSCREEN_H

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

class QGridLayout;
class QLayout;
class QWidget;

class FullScreen : public QObject {
    Q_OBJECT

public:
    // The window's layout is `grid`, the view one of its cells and `panel` the rest; F11 is
    // taken from the view's keys before the view sees it.
    FullScreen(QWidget* window, QGridLayout* grid, QLayout* panel, QWidget* view);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    void toggle() { setOn(!m_on); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enter();
    void leave();

    QWidget* m_window;           // the main window
    QGridLayout* m_grid;         // its layout: the panel and the view
    QWidget* m_view;             // the scene view, which alone fills the screen
    QVector<QWidget*> m_panel;   // the panel's widgets, hidden while on
    bool m_on = false;           // full screen now
    QRect m_geometry;            // the window's geometry before
    Qt::WindowStates m_state;    // its state before (maximised, say)
    QSize m_minimum;             // its minimum size before; a small monitor may be smaller
    QMargins m_margins;          // the layout's margins before
    int m_spacing[2] = {};       // the layout's horizontal and vertical spacing before
    QVector<bool> m_panelHidden; // which panel widgets were hidden before
};

#endif
