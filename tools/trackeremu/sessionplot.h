// sessionplot.h - SessionPlot: draws a stylus recording as one picture, on any paint device.
//
// Above: the stylus path in record units seen from above (A to the right, B down), from the
// front (A to the right, C down) and from the side (B to the left, C down), all three to one
// scale, coloured by time from dark blue at the start to yellow at the end; a magenta disc
// where the button was pressed (its word going from 0 to 1), a red square where the tracker
// left the bus. Below: a time line of the same colours, the button (magenta while its word is
// 1, grey for another word that is not 0), time-outs (orange), short replies (purple) and the
// time off the bus (red).
//
// What it keeps is bounded whatever the recording's length: the path is drawn as it is walked,
// in polylines of one colour at a time, from at most kMaxPathRecords records; marks are kept
// once per few pixels; the time line keeps a few flags per pixel column.
#ifndef QUADSCENE_SESSIONPLOT_H
#define QUADSCENE_SESSIONPLOT_H

#include "recordingwalk.h"

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

class SessionPlot : public RecordingWalk::Visitor {
public:
    static const int kWidth = 1200; // pixels of the picture
    static const int kHeight = 700;
    static const long long kMaxPathRecords = 50000; // records drawn into the path, at most
    // The views sit side by side in thirds of the width, above kTimeLineTop; the time line's
    // rows run from kTimeLeft (the start) to kTimeRight (the end) below it.
    static const int kTimeLineTop = 466;
    static const int kTimeLeft = 160;
    static const int kTimeRight = 1180;

    // Painted in these colours, so that a reader of the picture (or a test) can tell them.
    static const QRgb kPressColour = 0xffd0008c;
    static const QRgb kUnplugColour = 0xffe00000;
    static const QRgb kOtherButtonColour = 0xff9a9a9a;
    static const QRgb kTimeOutColour = 0xfff08c00;
    static const QRgb kShortColour = 0xff7b3fb0;

    SessionPlot(const RecordingWalk::Survey& survey, const QString& name);

    // Walks the recording and paints it; false with "NAME:LINE: what" when a line no longer
    // parses.
    bool paint(QPainter* painter, RecordingWalk* walk, std::string* error);

    // The time colour at `fraction` (0: the start, 1: the end).
    static QColor timeColour(double fraction);

private:
    static const int kViews = 3;
    static const int kColourSteps = 64; // colours of the path over the whole time
    static const int kMarkCell = 4;     // pixels of the grid that keeps one mark per cell
    static const int kPolylinePoints = 2048;

    enum Row { Down = 1, OtherWord = 2, TimeOut = 4, ShortReply = 8, Away = 16 };

    struct View {
        QRectF frame;                 // where the path is drawn
        QPolygonF line;               // the polyline being gathered
        int colour = -1;              // its time colour step
        std::vector<bool> pressed;    // grid cells that hold a press mark
        std::vector<bool> unplugged;  // grid cells that hold an unplug mark
        std::vector<QPointF> presses; // the marks, drawn over the path at the end
        std::vector<QPointF> unplugs;
    };

    void position(long long ms, const float pos[3]) override;
    void button(long long ms, int32_t previous, int32_t word, const float pos[3]) override;
    void noReply(long long fromMs, long long toMs) override;
    void shortReply(long long ms) override;
    void unplug(long long ms, long long backMs, const float pos[3]) override;

    QPointF map(int view, const float pos[3]) const;
    int colourStep(long long ms) const;
    void flush(View& view);
    void addMark(View& view, const QPointF& at, bool press);
    int column(long long ms) const;
    void flagSpan(long long fromMs, long long toMs, int flag);

    void paintFrame();
    void paintMarks();
    void paintTimeLine();
    void paintRow(int row, const QString& label); // its label and empty band
    void paintRuns(int row, int flag, QRgb colour);

    const RecordingWalk::Survey m_survey;
    const QString m_name;
    QPainter* m_painter = nullptr;
    View m_views[kViews];
    double m_scale = 1;             // pixels per record unit, the same in every view
    double m_centre[3] = {0, 0, 0}; // record position at each view's centre
    std::vector<uint8_t> m_columns; // Row flags per pixel column of the time line
    int32_t m_word = 0;             // the button word now
    long long m_wordSince = 0;      // since when
    long long m_presses = 0, m_timeOuts = 0, m_shorts = 0, m_unplugs = 0;
};

#endif
