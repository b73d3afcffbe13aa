#include "commandline.h"
#include "painter.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    CommandLine commandLine;
    const int early = commandLine.parse(argc, argv);
    if (early >= 0)
        return early;
    // Qt would abort on a display it cannot open; say what is wrong and leave.
    QString why;
    if (!displayReachable(commandLine, &why)) {
        std::fprintf(stderr, "quadscene: %s\n", qPrintable(why));
        return 1;
    }

    QApplication app(argc, argv);
    Painter window(commandLine.stereoMode());
    window.setGeometry(100, 100, 500, 360);
    window.show();
    return app.exec();
}
