// screenchoice.h - ScreenChoice: the monitor that --screen names, by its output name as the X
// server gives it or by its number in the toolkit's list of screens, 0 first.
#ifndef QUADSCENE_SCREENCHOICE_H
#define QUADSCENE_SCREENCHOICE_H

#include <QString>

class QScreen;

// The screen `nameOrNumber` names among the application's, or null. A name wins over a number
// that looks the same.
QScreen* chosenScreen(const QString& nameOrNumber);

// The screens there are, for a message: "0 HDMI-1 (1920x1080 at 0,0), 1 DP-2 (...)".
QString screenList();

// Qt 5 makes a GL view's window on the X screen of the display it was started on, whatever
// screen its top-level is given: a monitor of another X screen (DISPLAY=:0.1 rather than
// :0.0) is reached by starting Qt there. So the choice is made by a first look with an
// application object of its own, before the program's.
class ScreenChoice {
public:
    // Looks `nameOrNumber` up, and points DISPLAY at its X screen when that is another one.
    // False, with the line to refuse it with in *why, when there is no such screen.
    bool choose(int argc, char** argv, const QString& nameOrNumber, QString* why);

    // Once the program's application object is there: the screen chosen.
    QScreen* screen() const;

private:
    bool m_moved = false; // DISPLAY now names the chosen screen's X screen
    int m_index = -1;     // in the list of screens, or among the X screen's own when moved
};

#endif
