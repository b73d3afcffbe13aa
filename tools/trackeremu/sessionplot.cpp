/*
 * Draws a recording as three projections of the stylus path above a time line, with a fixed amount
 * of state however long the recording is. paint() draws the frame from the survey alone, then lets
 * the walk call back in time order: position() draws path pieces straight away, while the other
 * callbacks count events, collect marks and set flag bits in m_columns, one entry per pixel of the
 * time line. Marks and time line are painted after the walk, since they need its totals and must
 * lie over the paths. Counts and flags add up and are not reset, so one object serves one paint().
 */
#include "sessionplot.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// Where things go, in pixels.
const int kColumnWidth = SessionPlot::kWidth / 3; // one view's column
const int kFrameSide = 360;                       // one view's square
const int kFrameLeft = 20;                        // from its column's left
const int kFrameTop = 66;
const int kTimeLeft = SessionPlot::kTimeLeft; // the time line's plot area
const int kTimeRight = SessionPlot::kTimeRight;
const int kBarTop = SessionPlot::kTimeLineTop + 9; // the time colour bar
const int kBarHeight = 18;
const int kRowTop = kBarTop + kBarHeight + 10; // the first row under it
const int kRowHeight = 30;
const int kRowPitch = 38;
// The bottom edge of the fourth row: 3 * 38 + 30 = 144 below kRowTop, the same as 4 * 38 - 8. A
// change to the row sizes or their number has to keep the two equal.
const int kAxisTop = kRowTop + 4 * kRowPitch - 8;

// Dark blue through green to yellow: light enough at the end to tell from the marks.
const QRgb kTimeStops[] = {0xff440154, 0xff3b528b, 0xff21918c, 0xff5ec962, 0xfffde725};

// Hours appear from 3600 s on: 3723004 ms gives "1:02:03", or "1:02:03.004" with milliseconds.
QString clock(long long ms, bool withMs) {
    const long long s = ms / 1000;
    QString text = s >= 3600
                       ? QString::asprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60)
                       : QString::asprintf("%lld:%02lld", s / 60, s % 60);
    if (withMs)
        text += QString::asprintf(".%03lld", ms % 1000);
    return text;
}

QString plural(long long n, const char* one, const char* many) {
    return QString::number(n) + " " + (n == 1 ? one : many);
}

} // namespace

QColor SessionPlot::timeColour(double fraction) {
    const int last = int(sizeof kTimeStops / sizeof kTimeStops[0]) - 1;
    const double at = std::clamp(fraction, 0.0, 1.0) * last;
    // Held to the last pair of stops, so that fraction 1 does not read past the table: with five
    // stops it gives i = 3 and t = 1. A fraction of 0.6 gives at = 2.4, four tenths of the way
    // from the third stop to the fourth.
    const int i = std::min(int(at), last - 1);
    const double t = at - i;
    const QColor a(kTimeStops[i]), b(kTimeStops[i + 1]);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

SessionPlot::SessionPlot(const RecordingWalk::Survey& survey, const QString& name)
    : m_survey(survey), m_name(name), m_columns(kTimeRight - kTimeLeft, 0) {
    // Must agree with the grid that addMark() indexes, cols by cols cells for one square frame.
    const int cells = (kFrameSide / kMarkCell) * (kFrameSide / kMarkCell);
    for (int v = 0; v < kViews; ++v) {
        m_views[v].frame = QRectF(v * kColumnWidth + kFrameLeft, kFrameTop, kFrameSide, kFrameSide);
        m_views[v].pressed.assign(cells, false);
        m_views[v].unplugged.assign(cells, false);
    }
    // The widest axis sets one scale for all views, so that lengths compare between them. With A
    // from 0 to 10 and the others narrower, 336 pixels of room give 33.6 pixels a unit and leave
    // 12 pixels free at either side.
    double extent = 0;
    for (int i = 0; i < 3; ++i) {
        m_centre[i] = (survey.lo[i] + survey.hi[i]) / 2;
        extent = std::max(extent, survey.hi[i] - survey.lo[i]);
    }
    // A stylus that never moved is shown at a scale where it could have moved a unit.
    const double room = kFrameSide - 24;
    m_scale = extent > 0 ? room / extent : room / 2;
}

// Takes finite positions; the callers or the walk see to that. The clamp matters for an unplug
// before the first record: it carries the neutral position, which the survey has not counted and
// which may lie outside the bounds.
QPointF SessionPlot::map(int view, const float pos[3]) const {
    auto d = [&](int axis) { return (double(pos[axis]) - m_centre[axis]) * m_scale; };
    // Above: A right, B down; front: A right, C down; side, from the right: B left, C down.
    const double x = view == 2 ? -d(1) : d(0);
    const double y = view == 0 ? d(1) : d(2);
    const QRectF& f = m_views[view].frame;
    return QPointF(std::clamp(f.center().x() + x, f.left(), f.right()),
                   std::clamp(f.center().y() + y, f.top(), f.bottom()));
}

int SessionPlot::colourStep(long long ms) const {
    const double end = double(std::max(1LL, m_survey.endMs));
    // A recording of no length counts as 1 ms, which avoids dividing by zero, and a time equal to
    // the end falls in the last step, not one beyond it. column() does the same.
    return std::clamp(int(double(ms) / end * kColourSteps), 0, kColourSteps - 1);
}

// Ends the current stroke and leaves the line empty, so the next position starts afresh with its
// own colour. The half added to the step picks the colour at the middle of its time span.
void SessionPlot::flush(View& view) {
    if (!view.line.isEmpty()) {
        QPen pen(timeColour((view.colour + 0.5) / kColourSteps), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        m_painter->setPen(pen);
        // A stylus that stayed put is a dot.
        if (view.line.size() == 1)
            m_painter->drawPoint(view.line.first());
        else
            m_painter->drawPolyline(view.line);
    }
    view.line.clear();
}

void SessionPlot::position(long long ms, const float pos[3]) {
    const int step = colourStep(ms);
    for (int v = 0; v < kViews; ++v) {
        View& view = m_views[v];
        const QPointF p = map(v, pos);
        if (view.line.isEmpty()) {
            view.line << p;
            view.colour = step;
            continue;
        }
        const QPointF d = p - view.line.last();
        // Within a third of a pixel of the last point, a point adds nothing but bytes.
        if (step == view.colour && d.x() * d.x() + d.y() * d.y() < 0.1)
            continue;
        view.line << p;
        // The new point is already in the line, so the segment leading to it keeps the old colour.
        // It is then repeated as the first point of the next stroke, without which the path would
        // show a gap at each colour change or full polyline.
        if (step != view.colour || view.line.size() >= kPolylinePoints) {
            flush(view);
            view.line << p;
            view.colour = step;
        }
    }
}

// Keeps the first mark in a grid cell and drops later ones there, which bounds the marks of a long
// recording. The totals are counted by the callers and lose nothing. Presses and unplugs have
// separate grids, so one cannot hide the other.
void SessionPlot::addMark(View& view, const QPointF& at, bool press) {
    const int cols = kFrameSide / kMarkCell;
    // map() can return a point exactly on the right or bottom edge, which would index one cell too
    // far without the clamp.
    const int cx = std::clamp(int((at.x() - view.frame.left()) / kMarkCell), 0, cols - 1);
    const int cy = std::clamp(int((at.y() - view.frame.top()) / kMarkCell), 0, cols - 1);
    std::vector<bool>& grid = press ? view.pressed : view.unplugged;
    if (grid[cy * cols + cx])
        return;
    grid[cy * cols + cx] = true;
    (press ? view.presses : view.unplugs).push_back(at);
}

int SessionPlot::column(long long ms) const {
    const double end = double(std::max(1LL, m_survey.endMs));
    return std::clamp(int(double(ms) / end * double(m_columns.size())), 0,
                      int(m_columns.size()) - 1);
}

void SessionPlot::flagSpan(long long fromMs, long long toMs, int flag) {
    // The end is exclusive: if a column stood for 60 ms, a span from 120 to 180 would end at 179
    // and mark column 2 alone. A span shorter than a column still marks one. Flags are combined by
    // OR, so different events can share a column.
    const int last = column(std::max(fromMs, toMs - 1));
    for (int c = column(fromMs); c <= last; ++c)
        m_columns[c] |= uint8_t(flag);
}

void SessionPlot::button(long long ms, int32_t previous, int32_t word, const float pos[3]) {
    // A held word becomes visible when it ends, so its span must be flagged before m_word is
    // replaced. After an unplug m_wordSince is the time of return; a change in the first record
    // back then has no span to flag.
    if (m_word != 0 && ms > m_wordSince)
        flagSpan(m_wordSince, ms, m_word == 1 ? Down : OtherWord);
    m_word = word;
    m_wordSince = ms;
    // The program's press: the word turns 1 from 0.
    if (previous != 0 || word != 1)
        return;
    // Counted before the position is checked, so a press at a position that is not finite is in
    // the total but has no mark.
    ++m_presses;
    if (std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]))
        for (int v = 0; v < kViews; ++v)
            addMark(m_views[v], map(v, pos), true);
}

void SessionPlot::noReply(long long fromMs, long long toMs) {
    // One time-out per tick: 45 ms makes three.
    m_timeOuts += (toMs - fromMs) / RecordingWalk::kTickMs;
    flagSpan(fromMs, toMs, TimeOut);
}

void SessionPlot::shortReply(long long ms) {
    ++m_shorts;
    flagSpan(ms, ms + RecordingWalk::kTickMs, ShortReply);
}

void SessionPlot::unplug(long long ms, long long backMs, const float pos[3]) {
    ++m_unplugs;
    // A tracker that never returned is away to the end of the recording, and for one tick at
    // least.
    const long long until =
        backMs < 0 ? std::max(ms + RecordingWalk::kTickMs, m_survey.endMs) : backMs;
    flagSpan(ms, until, Away);
    // Nothing is known of the button while the tracker is away; the word it comes back to is
    // still compared with the last one, as the program does.
    if (m_word != 0)
        flagSpan(m_wordSince, ms + RecordingWalk::kTickMs, m_word == 1 ? Down : OtherWord);
    // The held word is flagged again from the return on, not across the absence. For a tracker
    // gone for good this is the end, so paint() adds no further span.
    m_wordSince = until;
    // The path does not jump across the time away.
    const bool finite = std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]);
    for (int v = 0; v < kViews; ++v) {
        flush(m_views[v]);
        if (finite)
            addMark(m_views[v], map(v, pos), false);
    }
}

bool SessionPlot::paint(QPainter* painter, RecordingWalk* walk, std::string* error) {
    m_painter = painter;
    painter->setRenderHint(QPainter::Antialiasing);
    paintFrame();
    // Rounded up, so that at most kMaxPathRecords positions are drawn: exactly that many records
    // give a stride of 1, one more gives 2. No records give 0, which the walk raises to 1.
    const long long stride = (m_survey.records + kMaxPathRecords - 1) / kMaxPathRecords;
    if (!walk->walk(stride, this, error))
        return false;
    // The walk reports changes and not its end, so the last stroke of each view and a button still
    // held are finished here.
    for (View& view : m_views)
        flush(view);
    if (m_word != 0 && m_wordSince < m_survey.endMs)
        flagSpan(m_wordSince, m_survey.endMs, m_word == 1 ? Down : OtherWord);
    paintMarks();
    paintTimeLine();
    return true;
}

void SessionPlot::paintFrame() {
    QPainter& p = *m_painter;
    p.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
    QFont font("DejaVu Sans");
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    QString title = m_name + "  ·  " + clock(m_survey.endMs, true) + "  ·  " +
                    plural(m_survey.records, "record", "records");
    if (m_survey.loops)
        title += "  ·  drawn once round; it loops";
    p.drawText(QRectF(kFrameLeft, 6, kWidth - 2 * kFrameLeft, 24), Qt::AlignLeft, title);

    font.setBold(false);
    font.setPixelSize(13);
    // This font stays set on the painter, and the time line's labels are written in it too.
    p.setFont(font);
    static const char* const kCaptions[kViews] = {
        "from above: A →, B ↓", "from the front: A →, C ↓", "from the side: B ←, C ↓"};
    // The axes whose ranges stand under each view; they must match what map() puts across and
    // down, as must the captions.
    static const int kAxes[kViews][2] = {{0, 1}, {0, 2}, {1, 2}};
    static const char kLetters[] = "ABC";
    for (int v = 0; v < kViews; ++v) {
        const QRectF& f = m_views[v].frame;
        p.setPen(Qt::black);
        p.drawText(QRectF(f.left(), 40, f.width(), 20), Qt::AlignLeft, kCaptions[v]);
        p.setPen(QColor(0xc8, 0xc8, 0xc8));
        p.setBrush(Qt::NoBrush);
        p.drawRect(f);
        p.setPen(Qt::black);
        if (!m_survey.anyPosition) {
            p.drawText(f, Qt::AlignCenter, "no stylus position");
            continue;
        }
        QString range;
        for (int axis : kAxes[v])
            range += QString("%1 %2 … %3   ")
                         .arg(kLetters[axis])
                         .arg(m_survey.lo[axis], 0, 'g', 4)
                         .arg(m_survey.hi[axis], 0, 'g', 4);
        p.drawText(QRectF(f.left(), f.bottom() + 6, f.width(), 20), Qt::AlignLeft, range.trimmed());
    }
}

void SessionPlot::paintMarks() {
    QPainter& p = *m_painter;
    // Filled shapes without an outline. The pen stays off afterwards, so the methods that follow
    // set their own before writing text.
    p.setPen(Qt::NoPen);
    // A press where the tracker left stays in sight: a disc inside the square.
    for (const View& view : m_views) {
        p.setBrush(QColor(kUnplugColour));
        for (const QPointF& at : view.unplugs)
            p.drawRect(QRectF(at.x() - 5.5, at.y() - 5.5, 11, 11));
    }
    for (const View& view : m_views) {
        p.setBrush(QColor(kPressColour));
        for (const QPointF& at : view.presses)
            p.drawEllipse(at, 4.0, 4.0);
    }
    p.setBrush(Qt::NoBrush);
}

// Fills the row's background, so it has to come before paintRuns() for the same row.
void SessionPlot::paintRow(int row, const QString& label) {
    QPainter& p = *m_painter;
    const int top = kRowTop + row * kRowPitch;
    p.setPen(Qt::black);
    p.drawText(QRectF(kFrameLeft, top, kTimeLeft - kFrameLeft - 8, kRowHeight),
               Qt::AlignLeft | Qt::AlignVCenter, label);
    p.fillRect(QRectF(kTimeLeft, top, m_columns.size(), kRowHeight), QColor(0xf2, 0xf2, 0xf2));
}

void SessionPlot::paintRuns(int row, int flag, QRgb colour) {
    QPainter& p = *m_painter;
    const int top = kRowTop + row * kRowPitch;
    // Runs of columns, so that an hour of time-outs is a handful of rectangles.
    const int n = int(m_columns.size());
    // Here end is the first column past the run: flagged columns 3, 4 and 5 become one rectangle 3
    // pixels wide, and the search goes on at 6.
    for (int c = 0; c < n;) {
        if (!(m_columns[c] & flag)) {
            ++c;
            continue;
        }
        int end = c;
        while (end < n && (m_columns[end] & flag))
            ++end;
        p.fillRect(QRectF(kTimeLeft + c, top, end - c, kRowHeight), QColor(colour));
        c = end;
    }
}

void SessionPlot::paintTimeLine() {
    QPainter& p = *m_painter;
    const double width = m_columns.size();
    QLinearGradient bar(kTimeLeft, 0, kTimeLeft + width, 0);
    // Nine stops at eighths of the width include the quarters, where the five colours of
    // kTimeStops lie, so the bar agrees with the path's colours.
    for (int i = 0; i <= 8; ++i)
        bar.setColorAt(i / 8.0, timeColour(i / 8.0));
    p.setPen(Qt::black);
    p.drawText(QRectF(kFrameLeft, kBarTop - 4, kTimeLeft - kFrameLeft - 8, kBarHeight + 8),
               Qt::AlignLeft | Qt::AlignVCenter, "time");
    p.fillRect(QRectF(kTimeLeft, kBarTop, width, kBarHeight), bar);

    paintRow(0, "button: " + plural(m_presses, "press", "presses"));
    paintRuns(0, Down, kPressColour);
    // Painted second, so it covers the press colour where both flags share a column.
    paintRuns(0, OtherWord, kOtherButtonColour);
    paintRow(1, plural(m_timeOuts, "time-out", "time-outs"));
    paintRuns(1, TimeOut, kTimeOutColour);
    paintRow(2, plural(m_shorts, "short reply", "short replies"));
    paintRuns(2, ShortReply, kShortColour);
    paintRow(3, plural(m_unplugs, "unplug", "unplugs"));
    paintRuns(3, Away, kUnplugColour);

    // Ticks at a round step (in milliseconds), at most eight of them past the start.
    static const long long kSteps[] = {50,       100,      200,     500,     1000,    2000,
                                       5000,     10000,    15000,   30000,   60000,   120000,
                                       300000,   600000,   900000,  1800000, 3600000, 7200000,
                                       14400000, 28800000, 86400000};
    const long long end = std::max(1LL, m_survey.endMs);
    // Takes the first step that fits: for 60000 ms, 5000 gives 12 and is too fine, while 10000
    // gives 6, so labels run from 0:00 to 1:00. If none fits, the longest stands.
    long long step = kSteps[0];
    for (long long s : kSteps) {
        step = s;
        if (end / step <= 8)
            break;
    }
    p.setPen(Qt::black);
    for (long long ms = 0; ms <= end; ms += step) {
        // The same proportion of the width as column() uses, so ticks line up with the flagged
        // columns. Labels show milliseconds when the step is under a second, where whole seconds
        // would repeat.
        const double x = kTimeLeft + double(ms) / double(end) * width;
        p.drawLine(QPointF(x, kAxisTop), QPointF(x, kAxisTop + 6));
        // The last label would stick out of the picture's edge.
        p.drawText(QRectF(std::min(x - 40, kWidth - 84.0), kAxisTop + 8, 80, 18), Qt::AlignHCenter,
                   clock(ms, step < 1000));
    }
}
