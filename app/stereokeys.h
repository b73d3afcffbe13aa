// stereokeys.h - StereoKeys: the keys that change the stereo settings while the program runs,
// the note that shows each change for a while, and Ctrl+S, which keeps the settings in the
// settings file.
#ifndef QUADSCENE_STEREOKEYS_H
#define QUADSCENE_STEREOKEYS_H

#include "stereosettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

class Cuadricoptero;
class QKeyEvent;
class QWidget;

class StereoKeys : public QObject {
    Q_OBJECT

public:
    // How long a note stays, in milliseconds.
    static constexpr int kNoteMs = 2000;
    // Steps of F5/F6 and F7/F8, in scene units.
    static constexpr double kSeparationStep = 0.5;
    static constexpr double kParallaxStep = 5;

    // Watches the keys that reach `view`, whose settings are `start`; `window`'s title shows
    // each note too, while it is not full screen.
    StereoKeys(const StereoSettings& start, Cuadricoptero* view, QWidget* window);

    // The settings the view draws with now.
    StereoSettings settings() const;

signals:
    // F2: stereo on or off, as the stereo button does it.
    void stereoToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPressed(const QKeyEvent* key);
    // The next mode (or the previous one) that this display can show.
    StereoMode nextMode(int step) const;
    void keep();
    void showNote(const QString& line);
    void endNote();

    Cuadricoptero* m_view;
    QWidget* m_window;
    StereoSettings m_settings; // all but `stereo`, which the view's state is
    QString m_title;           // the window's title without a note
    bool m_noting = false;     // a note is shown
    QTimer m_noteTimer{this};  // ends the note
};

// The line a note shows for the settings: "Stereo on: anaglyph, eyes swapped, ...".
QString stereoNote(const StereoSettings& settings);

#endif
