// handwindow.h - HandWindow: steers a HandStylus with the mouse and keys. On the pad a left drag
// moves the stylus in its plane, the wheel (or Page Up / Page Down) in depth; a right drag (or
// the arrow keys) aims the ray; Space or the Button toggle holds the button; Home starts over.
// It shows the sample the program gets.
#ifndef QUADSCENE_HANDWINDOW_H
#define QUADSCENE_HANDWINDOW_H

#include <QWidget>

class HandStylus;
class QLabel;
class QPushButton;

class HandWindow : public QWidget {
    Q_OBJECT

public:
    explicit HandWindow(HandStylus* stylus, QWidget* parent = nullptr);

    // Stylus units a pixel of a left drag moves, and one wheel notch or page key.
    static constexpr float kUnitsPerPixel = 0.25f;
    static constexpr float kUnitsPerNotch = 5.0f;
    // Degrees the ray turns for a pixel of a right drag, and for one arrow key.
    static constexpr float kDegreesPerPixel = 0.5f;
    static constexpr float kDegreesPerKey = 5.0f;

    void moveStylus(float across, float down, float depth); // stylus units
    void aimRay(float right, float up);                     // degrees
    void setButton(bool held);
    void reset();

Q_SIGNALS:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void showSample();

private:
    HandStylus* m_stylus;
    QWidget* m_pad;        // where the mouse steers
    QLabel* m_numbers;     // the current sample
    QLabel* m_line;        // the same, as a script line
    QPushButton* m_button; // the stylus button, held while checked
};

#endif
