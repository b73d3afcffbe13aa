// tst_sessionplot - the emulator's picture of a recording (trackeremu --plot): where the marks
// and the time line's spans fall for a recording whose geometry and timing are known, the SVG
// it writes, recordings at the edges of the format, and what it says when it cannot draw.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "emulatorrun.h"
#include "sessionplot.h"

namespace {

// Milliseconds that one record of the script takes. The recording's steps are counted in these
// ticks, so tick 21 falls at 21 * 15 = 315 ms.
const int kTickMs = 15;

// The stylus from (0, 0, 0) to (10, 0, 0), pressed there, carried to (10, 10, 10), let go,
// time-outs, on to (0, 10, 10), then off the bus there for 1.5 s, back at the origin, and a short
// reply. Ticks (15 ms each) are counted on the right.
const char kRecording[] = "# a session of known shape\n"
                          "0 0 0     0 0 0  0 0 0  0\n"           // 0
                          "ramp 20  10 0 0    0 0 0  0 0 0  0\n"  // 1-20
                          "hold 10  10 0 0    0 0 0  0 0 0  1\n"  // 21-30: pressed at 21
                          "ramp 20  10 10 10  0 0 0  0 0 0  1\n"  // 31-50
                          "hold 5   10 10 10  0 0 0  0 0 0  0\n"  // 51-55: let go at 51
                          "noreply 20\n"                          // 56-75
                          "ramp 20  0 10 10   0 0 0  0 0 0  0\n"  // 76-95
                          "hold 10  0 10 10   0 0 0  0 0 0  0\n"  // 96-105
                          "unplug 1.5\n"                          // 106, away 1500 ms
                          "0 0 0     0 0 0  0 0 0  0\n"           // 107, 1500 ms later
                          "hold 10  0 0 0     0 0 0  0 0 0  0\n"  // 108-117
                          "short 40\n"                            // 118
                          "hold 9   0 0 0     0 0 0  0 0 0  0\n"; // 119-127
// The length of the "unplug 1.5" step in kRecording. The two must change together, since each time
// after tick 106 is shifted by it.
const int kAwayMs = 1500;
// Ticks 0 to 127 make 128 records: 128 * 15 + 1500 = 3420 ms. A step added to or taken from
// kRecording changes the 128 and the tick numbers in pictureOfAKnownSession.
const int kEndMs = 128 * kTickMs + kAwayMs;

// Both ends are inclusive. When no pixel matches, first stays at INT_MAX, which is far from any
// expected column, so the comparison with it fails.
struct Span {
    int first = INT_MAX, last = -1; // columns, or -1 when nothing was found
};

// Allows each channel to be off by up to 6, ends included: a red of 200 matches 194 to 206. Alpha
// is ignored. Edge pixels blended further than that with their surroundings do not count as the
// colour.
bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) <= 6 && qAbs(qGreen(a) - qGreen(b)) <= 6 &&
           qAbs(qBlue(a) - qBlue(b)) <= 6;
}

// The columns of the time line that hold `colour`.
Span timeLineSpan(const QImage& image, QRgb colour) {
    // Only the outermost matching columns are kept, so gaps inside a span go unseen, and anything
    // else of that colour below kTimeLineTop would widen it.
    Span s;
    for (int y = SessionPlot::kTimeLineTop; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixel(x, y), colour)) {
                s.first = qMin(s.first, x);
                s.last = qMax(s.last, x);
            }
    return s;
}

// Where the time line puts a time.
double columnOf(int ms) {
    // Linear: 0 ms gives kTimeLeft and kEndMs gives kTimeRight. The cast has to come before the
    // division, because in whole numbers 315 / 3420 is 0, not 0.092, and each time short of the
    // end would land on kTimeLeft.
    return SessionPlot::kTimeLeft +
           double(ms) / kEndMs * (SessionPlot::kTimeRight - SessionPlot::kTimeLeft);
}

// With no matching pixel, count is 0 and centre and spread stay at zero, so callers must look at
// count before they rely on the other two.
struct Blob {
    int count = 0;
    QPointF centre;
    double spread = 0; // the farthest pixel from the centre
};

// The pixels of `colour` in one view's third of the picture.
Blob blobIn(const QImage& image, int view, QRgb colour) {
    QVector<QPoint> found;
    // Whole-number division: if the width is not a multiple of three, the one or two columns left
    // over at the right are not searched.
    const int third = image.width() / 3;
    for (int y = 0; y < SessionPlot::kTimeLineTop; ++y)
        for (int x = view * third; x < (view + 1) * third; ++x)
            if (near(image.pixel(x, y), colour))
                found << QPoint(x, y);
    Blob b;
    b.count = found.size();
    // The mean position. An empty list skips the loop, so nothing is divided by zero.
    for (const QPoint& p : found)
        b.centre += QPointF(p) / found.size();
    // A second pass, because the distances need the finished centre. The spread tells one mark
    // from several: two equal marks 100 pixels apart put the centre between them and give a spread
    // of at least 50.
    for (const QPoint& p : found)
        b.spread = qMax(b.spread, QLineF(b.centre, p).length());
    return b;
}

} // namespace

// Qt Test runs initTestCase once before the others, and each _data function before the test of the
// same name. The tests share only the folder and the environment, and a file name used by several
// rows is written afresh for each.
class TestSessionPlot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureOfAKnownSession_data();
    void pictureOfAKnownSession();
    void svgHoldsTheElements();
    void recordingsAtTheEdges_data();
    void recordingsAtTheEdges();
    void malformedRecordingIsOneLineAsInReplay_data();
    void malformedRecordingIsOneLineAsInReplay();
    void refused_data();
    void refused();

private:
    QString write(const QString& name, const QByteArray& text);
    Result plot(const QStringList& args);

    // The folder and all that the tests wrote in it go when the object is destroyed.
    QTemporaryDir m_dir;
    // Empty until initTestCase fills it, so no emulator may be run before that.
    QProcessEnvironment m_env;
};

void TestSessionPlot::initTestCase() {
    QVERIFY(m_dir.isValid());
    // A private runtime folder, so that standard error holds only what the emulator says.
    QVERIFY(QDir(m_dir.path()).mkdir("runtime"));
    // Owner-only access is what Qt expects of a runtime folder. It warns on standard error about
    // other permissions, and mkdir leaves them to the umask; such a warning would break the exact
    // comparisons of standard error.
    QFile(m_dir.filePath("runtime"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts from the whole environment, so that the emulator still finds PATH and the rest, and
    // replaces one variable.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
}

// Writes `text` to a file in the test's folder, replacing an earlier one of that name, and returns
// its full path. A failure ends the whole run, so callers need not check. The file is closed as
// the function returns, so its bytes are flushed before an emulator is started on it.
QString TestSessionPlot::write(const QString& name, const QByteArray& text) {
    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
    return f.fileName();
}

Result TestSessionPlot::plot(const QStringList& args) {
    return runEmulator(QStringList{"--plot"} + args, m_env);
}

void TestSessionPlot::pictureOfAKnownSession_data() {
    QTest::addColumn<QString>("extension");
    QTest::newRow("PNG") << "png";
    QTest::newRow("SVG, as drawn by the toolkit's renderer") << "svg";
}

// Both formats are turned into a QImage and then go through the same pixel checks, so the SVG has
// to match the PNG in layout, not just be well formed.
void TestSessionPlot::pictureOfAKnownSession() {
    QFETCH(QString, extension);
    const QString picture = m_dir.filePath("known." + extension);
    const Result r = plot({write("known.txt", kRecording), picture});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);

    QImage image;
    if (extension == "png") {
        QVERIFY(image.load(picture, "PNG"));
    } else {
        QSvgRenderer svg(picture);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox(), QRect(0, 0, SessionPlot::kWidth, SessionPlot::kHeight));
        // At the size of the view box one SVG unit is one pixel, which lets the SessionPlot
        // constants serve as pixel positions here too.
        image = QImage(svg.viewBox().size(), QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, and the renderer paints only what the SVG
        // contains.
        image.fill(Qt::white);
        QPainter painter(&image);
        svg.render(&painter);
    }
    QCOMPARE(image.size(), QSize(SessionPlot::kWidth, SessionPlot::kHeight));

    // Coloured by time: the path is not one colour.
    QSet<QRgb> colours;
    for (int y = 0; y < SessionPlot::kTimeLineTop; ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));

    // One press mark, at (10, 0, 0): up and right in every view (from above A runs right and
    // B down; from the front A right and C down; from the side B left and C down). One unplug
    // mark, at (0, 10, 10): down and left in every view.
    for (int view = 0; view < 3; ++view) {
        const Blob press = blobIn(image, view, SessionPlot::kPressColour);
        const Blob unplug = blobIn(image, view, SessionPlot::kUnplugColour);
        const QString where = QString("view %1: press %2 px at (%3, %4), unplug %5 px at (%6, %7)")
                                  .arg(view)
                                  .arg(press.count)
                                  .arg(press.centre.x())
                                  .arg(press.centre.y())
                                  .arg(unplug.count)
                                  .arg(unplug.centre.x())
                                  .arg(unplug.centre.y());
        // Enough pixels to be a mark, and close enough together to be a single one: a second press
        // mark elsewhere in the view would push the spread past 8.
        QVERIFY2(press.count > 20 && press.spread < 8, qPrintable(where));
        QVERIFY2(unplug.count > 20 && unplug.spread < 8, qPrintable(where));
        // The differences are signed, so they check direction as well as distance. In view 2, B
        // runs left: the press at B = 0 must lie right of the unplug at B = 10.
        QVERIFY2(press.centre.x() - unplug.centre.x() > 250, qPrintable(where));
        QVERIFY2(unplug.centre.y() - press.centre.y() > 250, qPrintable(where));
    }

    // The time line: each span where the recording puts it, to a pixel or two.
    struct Expected {
        const char* what;
        QRgb colour;
        int fromMs, toMs;
    };
    // Each end is the start of the first tick after the span. The button is down in ticks 21 to
    // 50, so from 315 to 765 ms. The unplug covers its own tick and the time away: 1590 to 107 *
    // 15 + 1500 = 3105 ms. The short reply comes after it and is shifted as well: 3270 to 3285 ms.
    const Expected spans[] = {
        {"button down", SessionPlot::kPressColour, 21 * kTickMs, 51 * kTickMs},
        {"time-outs", SessionPlot::kTimeOutColour, 56 * kTickMs, 76 * kTickMs},
        {"off the bus", SessionPlot::kUnplugColour, 106 * kTickMs, 107 * kTickMs + kAwayMs},
        {"short reply", SessionPlot::kShortColour, 118 * kTickMs + kAwayMs,
         119 * kTickMs + kAwayMs},
    };
    for (const Expected& e : spans) {
        const Span s = timeLineSpan(image, e.colour);
        const QString where = QString("%1: columns %2 to %3, expected %4 to %5")
                                  .arg(e.what)
                                  .arg(s.first)
                                  .arg(s.last)
                                  .arg(columnOf(e.fromMs))
                                  .arg(columnOf(e.toMs));
        QVERIFY2(qAbs(s.first - columnOf(e.fromMs)) <= 2, qPrintable(where));
        // s.last is the last coloured column itself; adding one gives the span's right edge, which
        // is what columnOf returns for an end time.
        QVERIFY2(qAbs(s.last + 1 - columnOf(e.toMs)) <= 2, qPrintable(where));
    }
}

// Reads the SVG as XML, without drawing it, to check what a rendered image cannot show: that
// labels are text elements with the right words, that the path is made of polylines, and that the
// marks carry their exact colours.
void TestSessionPlot::svgHoldsTheElements() {
    const QString picture = m_dir.filePath("elements.svg");
    const Result r = plot({write("elements.txt", kRecording), picture});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QFile f(picture);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList texts;
    QSet<QString> fills;
    int polylines = 0, rootElements = 0;
    QString root, viewBox;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Counts all start elements; the first one met is the root.
        if (++rootElements == 1) {
            root = xml.name().toString();
            viewBox = xml.attributes().value("viewBox").toString();
        }
        if (xml.name() == QLatin1String("polyline"))
            ++polylines;
        // Lower case, because QColor::name() below gives its hex digits that way.
        if (xml.attributes().hasAttribute("fill"))
            fills.insert(xml.attributes().value("fill").toString().toLower());
        // This must stay last in the loop: readElementText moves the reader on to the element's
        // end tag, after which its attributes can no longer be read.
        if (xml.name() == QLatin1String("text"))
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
    }
    // atEnd() is also true after a parse error, so without this check a broken file could pass on
    // the elements read before the break.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(root, QString("svg"));
    QCOMPARE(viewBox, QString("0 0 %1 %2").arg(SessionPlot::kWidth).arg(SessionPlot::kHeight));
    QVERIFY(polylines > 0);
    // The counts follow from kRecording: the button stays down from the hold into the ramp, which
    // makes one press, and "noreply 20" counts as 20 time-outs, not one. The arrows are not ASCII,
    // hence fromUtf8.
    for (const char* label :
         {"from above: A →, B ↓", "from the front: A →, C ↓", "from the side: B ←, C ↓",
          "button: 1 press", "20 time-outs", "1 short reply", "1 unplug"})
        QVERIFY2(texts.contains(QString::fromUtf8(label)),
                 qPrintable(label + QString(" not among: ") + texts.join(" | ")));
    for (QRgb mark : {SessionPlot::kPressColour, SessionPlot::kUnplugColour,
                      SessionPlot::kTimeOutColour, SessionPlot::kShortColour})
        QVERIFY2(fills.contains(QColor(mark).name()), qPrintable(QColor(mark).name()));
}

void TestSessionPlot::recordingsAtTheEdges_data() {
    QTest::addColumn<QByteArray>("recording");
    QTest::newRow("only comments") << QByteArray("# nothing was recorded\n");
    // None of these steps carries a position, so the views have no point to take their bounds
    // from.
    QTest::newRow("only faults") << QByteArray("noreply 3\nshort 10\nunplug\n");
    // Each number fits a float, but the distance from -3e38 to 3e38 is 6e38, past the float limit
    // of about 3.4e38. At the other end, 1e-45 is a subnormal, next to zero.
    QTest::newRow("non-finite and huge positions")
        << QByteArray("nan 0 0  0 0 0  0 0 0  1\n"
                      "inf -inf 0  0 0 0  0 0 0  0\n"
                      "3e38 -3e38 3e38  0 0 0  0 0 0  1\n"
                      "ramp 5  -3e38 3e38 -3e38  0 0 0  0 0 0  0\n"
                      "1e-45 0 0  0 0 0  0 0 0  1\n");
    // Drawn a step at a time, a hold of any length costs what a short one does.
    QTest::newRow("two billion records in one hold")
        << QByteArray("hold 2000000000  1 2 3  0 0 0  0 0 0  1\n");
    QTest::newRow("a looping script, drawn once round")
        << QByteArray("ramp 10  1 1 1  0 0 0  0 0 0  0\n1 2 3  0 0 0  0 0 0  1\nloop\n");
    QTest::newRow("off the bus at the start and for good at the end")
        << QByteArray("unplug 0.5\n1 2 3  0 0 0  0 0 0  1\nunplug\n");
}

// Checks that the emulator succeeds in silence and writes a readable picture of the usual size,
// not what the picture shows.
void TestSessionPlot::recordingsAtTheEdges() {
    QFETCH(QByteArray, recording);
    const QString picture = m_dir.filePath("edge.png");
    // The rows share one name, so a picture left by the row before would pass for this one's.
    QFile::remove(picture);
    const Result r = plot({write("edge.txt", recording), picture});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QImage image;
    QVERIFY(image.load(picture, "PNG"));
    QCOMPARE(image.size(), QSize(SessionPlot::kWidth, SessionPlot::kHeight));
}

void TestSessionPlot::malformedRecordingIsOneLineAsInReplay_data() {
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QByteArray>("where"); // the line named, or the message's end
    QTest::newRow("a bad count on line 3")
        << QByteArray("# start\n0 0 0  0 0 0  0 0 0  0\nhold x  1 2 3  0 0 0  0 0 0  0\n")
        << QByteArray(":3: ");
    QTest::newRow("cut short mid-line")
        << QByteArray("0 0 0  0 0 0  0 0 0  0\n1 2 3  0 0") << QByteArray(":2: ");
    // One good line, 5000 time-outs and then the bad line: 1 + 5000 + 1 = 5002.
    QTest::newRow("a bad line far past the bounds' last sample")
        << QByteArray("0 0 0  0 0 0  0 0 0  0\n" + QByteArray("noreply\n").repeated(5000) +
                      "1 2 x  0 0 0  0 0 0  0\n")
        << QByteArray(":5002: ");
    QTest::newRow("a bad line after the tracker has gone for good")
        << QByteArray("0 0 0  0 0 0  0 0 0  0\nunplug\nnoreply\nshort 99\n") << QByteArray(":4: ");
    QTest::newRow("a step after loop")
        << QByteArray("0 0 0  0 0 0  0 0 0  0\nloop\nnoreply\n") << QByteArray(":3: ");
}

// Gives the same file to --plot and to --script and wants the same bytes on standard error from
// both, so the wording of a script error cannot drift apart between the two.
void TestSessionPlot::malformedRecordingIsOneLineAsInReplay() {
    QFETCH(QByteArray, recording);
    QFETCH(QByteArray, where);
    const QString path = write("bad.txt", recording);
    const QString picture = m_dir.filePath("bad.png");
    // Without this, a picture from an earlier row would fail the check at the end that none was
    // written.
    QFile::remove(picture);
    const Result drawn = plot({path, picture});
    // `true` would exit with 0, so a status of 2 shows that the emulator refused the script and
    // did not pass on the program's result.
    const Result replayed = runEmulator({"--script", path, "--", "true"}, m_env);
    QCOMPARE(drawn.err, replayed.err);
    QVERIFY2(drawn.err.startsWith("trackeremu: " + QFile::encodeName(path) + where), drawn.err);
    // One line break, and it is the last byte: exactly one complete line.
    QCOMPARE(drawn.err.count('\n'), 1);
    QVERIFY(drawn.err.endsWith('\n'));
    QCOMPARE(drawn.status, 2);
    QCOMPARE(replayed.status, 2);
    QVERIFY(!QFile::exists(picture));
}

void TestSessionPlot::refused_data() {
    QTest::addColumn<QStringList>("args");     // RECORDING stands for a good recording, PICTURES
                                               // for the test's folder
    QTest::addColumn<QByteArray>("firstLine"); // of standard error
    QTest::addColumn<bool>("oneLine");         // or followed by the usage
    QTest::newRow("a picture named .jpg")
        << QStringList{"--plot", "RECORDING", "PICTURES/p.jpg"}
        << QByteArray("trackeremu: cannot tell what to draw 'PICTURES/p.jpg' as: name the "
                      "picture .png or .svg")
        << true;
    // The file is named just "png": a name that merely ends in those letters has no extension.
    QTest::newRow("a picture without an extension")
        << QStringList{"--plot", "RECORDING", "PICTURES/png"}
        << QByteArray("trackeremu: cannot tell what to draw 'PICTURES/png' as: name the "
                      "picture .png or .svg")
        << true;
    QTest::newRow("a picture in a folder that does not exist")
        << QStringList{"--plot", "RECORDING", "PICTURES/none/p.png"}
        << QByteArray("trackeremu: cannot write the picture PICTURES/none/p.png: No such file "
                      "or directory")
        << true;
    QTest::newRow("a recording that does not exist")
        << QStringList{"--plot", "PICTURES/none.txt", "PICTURES/p.svg"}
        << QByteArray("trackeremu: PICTURES/none.txt: cannot read the script: No such file or "
                      "directory")
        << true;
    QTest::newRow("a folder for a recording")
        << QStringList{"--plot", "PICTURES", "PICTURES/p.svg"}
        << QByteArray("trackeremu: PICTURES: cannot read the script: not a regular file") << true;
    // The same complaint for too few arguments and for options that do not go with --plot; in
    // these rows the usage follows it.
    const QByteArray alone =
        "trackeremu: --plot takes a recording and a picture to write, and nothing else";
    QTest::newRow("no picture") << QStringList{"--plot", "RECORDING"} << alone << false;
    QTest::newRow("with a script to replay")
        << QStringList{"--script", "RECORDING", "--plot", "RECORDING", "PICTURES/p.png"} << alone
        << false;
    QTest::newRow("with a program to run")
        << QStringList{"--plot", "RECORDING", "PICTURES/p.png", "--", "true"} << alone << false;
}

void TestSessionPlot::refused() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, firstLine);
    QFETCH(bool, oneLine);
    const QString recording = write("good.txt", kRecording);
    // A folder apart from the recording, so that the listing at the end can be expected to be
    // empty.
    const QString pictures = m_dir.filePath("pictures");
    QDir().mkpath(pictures);
    // Changes the fetched local copy, not the row. Options hold neither word and pass through as
    // they are.
    for (QString& a : args)
        a.replace("RECORDING", recording).replace("PICTURES", pictures);
    const Result r = runEmulator(args, m_env);
    QCOMPARE(r.status, 2);
    const QList<QByteArray> lines = r.err.split('\n');
    // The paths in the message are bytes in the file system's encoding, so the folder is encoded
    // the same way before it is put in.
    QCOMPARE(lines.first(), firstLine.replace("PICTURES", QFile::encodeName(pictures)));
    if (oneLine)
        QCOMPARE(lines.size(), 2); // the line and the empty rest after its end
    else
        QVERIFY2(lines.value(1).startsWith("usage: "), r.err);
    // A refusal must leave no file behind, not even a partly written picture.
    QCOMPARE(QDir(pictures).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(TestSessionPlot)
#include "tst_sessionplot.moc"
