#include "plotcommand.h"
#include "recordingwalk.h"
#include "sessionplot.h"
#include "tracker/stylusscript_lines.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <cstdio>
#include <memory>
#include <string>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "trackeremu: %s\n", what.c_str());
    return 2;
}

} // namespace

int plotRecording(const char* recording, const char* picture) {
    const QString out = QString::fromLocal8Bit(picture);
    const QString suffix = QFileInfo(out).suffix().toLower();
    if (suffix != "png" && suffix != "svg")
        return fail(std::string("cannot tell what to draw '") + picture +
                    "' as: name the picture .png or .svg");

    // The first pass checks every line, as replay does, and finds the bounds and the length.
    std::string error;
    std::unique_ptr<StylusScript::Lines> lines = StylusScript::openFile(recording, &error);
    RecordingWalk walk(lines.get());
    RecordingWalk::Survey survey;
    if (!lines || !walk.survey(&survey, &error))
        return fail(error);

    // Written beside and renamed at the end: a failed plot leaves no half picture behind.
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return fail(std::string("cannot write the picture ") + picture + ": " +
                    file.errorString().toLocal8Bit().constData());

    // Text needs the toolkit's fonts, which need an application, but no display: the minimal
    // platform with its fonts switched on (the offscreen one never frees its screen).
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    int argc = 1;
    char name[] = "trackeremu";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    SessionPlot plot(survey, QFileInfo(QString::fromLocal8Bit(recording)).fileName());
    bool painted;
    if (suffix == "svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(QSize(SessionPlot::kWidth, SessionPlot::kHeight));
        svg.setViewBox(QRect(0, 0, SessionPlot::kWidth, SessionPlot::kHeight));
        svg.setTitle("stylus recording " + QFileInfo(QString::fromLocal8Bit(recording)).fileName());
        QPainter painter(&svg);
        painted = plot.paint(&painter, &walk, &error);
        painter.end();
    } else {
        QImage image(SessionPlot::kWidth, SessionPlot::kHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        painted = plot.paint(&painter, &walk, &error);
        painter.end();
        if (painted && !image.save(&file, "PNG"))
            return fail(std::string("cannot write the picture ") + picture + ": " +
                        file.errorString().toLocal8Bit().constData());
    }
    // The recording changed since the first pass.
    if (!painted)
        return fail(error);
    if (!file.commit())
        return fail(std::string("cannot write the picture ") + picture + ": " +
                    file.errorString().toLocal8Bit().constData());
    return 0;
}
