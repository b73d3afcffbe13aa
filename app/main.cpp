#include "painter.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Painter window;
    window.setGeometry(100, 100, 500, 360);
    window.show();
    return app.exec();
}
