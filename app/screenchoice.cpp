#include "screenchoice.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QVector>

QScreen* chosenScreen(const QString& nameOrNumber) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        if (screen->name() == nameOrNumber)
            return screen;
    // Digits only: "+1", " 1" and "1.0" name nothing.
    static const QRegularExpression digits("^[0-9]{1,9}$");
    if (!digits.match(nameOrNumber).hasMatch())
        return nullptr;
    return screens.value(nameOrNumber.toInt(), nullptr);
}

QString screenList() {
    QStringList entries;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry();
        entries << QString("%1 %2 (%3x%4 at %5,%6)")
                       .arg(i)
                       .arg(screens[i]->name())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(g.x())
                       .arg(g.y());
    }
    return entries.isEmpty() ? QString("none") : entries.join(", ");
}

namespace {

// ":1", ":1.0", "host:1.2": the X screen named, 0 when none is; and the name without it.
int xScreenOf(const QByteArray& display, QByteArray* withoutScreen) {
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    *withoutScreen = dot < 0 ? display : display.left(dot);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

} // namespace

bool ScreenChoice::choose(int argc, char** argv, const QString& nameOrNumber, QString* why) {
    // The look's own application object takes Qt's options out of what it is given; the
    // program's must still see them.
    QVector<char*> arguments(argv, argv + argc);
    arguments << nullptr;
    int count = argc;
    QGuiApplication look(count, arguments.data());
    QScreen* chosen = chosenScreen(nameOrNumber);
    if (!chosen) {
        *why = QString("unknown screen '%1'; the screens are %2.").arg(nameOrNumber, screenList());
        return false;
    }
    // Qt lists the screens of the display's own X screen first, then each other X screen's
    // in the server's order; the screens of one X screen are each other's virtual siblings.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QVector<QScreen*> firsts; // the first screen of each X screen, in Qt's order
    int group = -1;
    for (QScreen* screen : screens) {
        const QList<QScreen*> siblings = screen->virtualSiblings();
        if (screen == siblings.value(0, screen))
            firsts << screen;
        if (siblings.contains(chosen))
            group = firsts.size() - 1;
    }
    if (group <= 0 || QGuiApplication::platformName() != "xcb") {
        m_index = screens.indexOf(chosen);
        return true;
    }
    QByteArray display;
    const int own = xScreenOf(qgetenv("DISPLAY"), &display);
    QVector<int> others; // the other X screens, in the server's order
    for (int x = 0; x < firsts.size(); ++x)
        if (x != own)
            others << x;
    qputenv("DISPLAY", display + '.' + QByteArray::number(others.value(group - 1)));
    m_moved = true;
    m_index = chosen->virtualSiblings().indexOf(chosen);
    return true;
}

QScreen* ScreenChoice::screen() const {
    if (m_index < 0)
        return nullptr;
    if (m_moved)
        return QGuiApplication::primaryScreen()->virtualSiblings().value(m_index, nullptr);
    return QGuiApplication::screens().value(m_index, nullptr);
}
