// tst_stereosettings - the stereo settings a run starts with: read from the settings file, with
// the command line's options over them, and what a bad or unreadable file says; and the tracker's
// seat from the same file and line.
#include "app/commandline.h"
#include "app/trackeroptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// What a row puts where the settings file would be.
// UnsearchableFolder: the file is there, in a folder this user may not look into.
enum class Place { Nothing, File, Folder, UnreadableFile, UnsearchableFolder };

// What startWith hands back. If the command line is refused, settings still holds its defaults and
// complaints holds the one refusal line, so a row expecting anything else fails on the complaints.
struct Outcome {
    StereoSettings settings;
    QStringList complaints; // with the file's path written as FILE
};

// Builds the argc and argv a program's main would get, for CommandLine::parse. The pointers in
// argv lead into the byte arrays that words owns, so the object has to stay alive, with words
// unchanged, for as long as argv is used.
struct Arguments {
    std::vector<QByteArray> words{"quadscene"};
    std::vector<char*> argv;
    explicit Arguments(const QStringList& arguments) {
        for (const QString& a : arguments)
            words.push_back(a.toLocal8Bit());
        // Runs only once words is complete. The reference is not const because data() must give a
        // writable, NUL-ended buffer that belongs to this very element.
        for (QByteArray& w : words)
            argv.push_back(w.data());
        // Ends the array with a null pointer, as main's argv does. argc() counts words and so
        // leaves it out: for the arguments --tracker usb, argc() is 3 and argv has 4 entries.
        argv.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
};

// The seat a run starts with, as the program finds it: the file's keys, the command line over them.
TrackerSeat seatFrom(const QString& path, const QStringList& arguments, QStringList* complaints) {
    Arguments a(arguments);
    CommandLine commandLine;
    // A result of -1 means the run goes on. Any other result is taken as a refusal, and the file
    // is then not read at all.
    if (commandLine.parse(a.argc(), a.argv.data()) != -1) {
        *complaints << "the command line was refused";
        return TrackerSeat();
    }
    // Filled by the read below and then dropped; only the tracker's keys matter to this function.
    StereoSettings stereo;
    TrackerKeys keys;
    readStereoSettings(path, &stereo, complaints, &keys);
    // Judging the file's keys comes before the command line is applied, so a bad tracker key is
    // complained about even when an option then replaces it. The complaints join those of the read
    // in the same list.
    TrackerSeat seat = trackerSeatFromSettings(path, keys, complaints);
    commandLine.applyTo(&seat);
    // The path lies in a temporary folder whose name differs from run to run, so it is replaced by
    // a fixed word that the rows can spell out.
    complaints->replaceInStrings(path, "FILE");
    return seat;
}

// Runs the file and the command line through to the stereo settings. Complaints come back in the
// order the reader gave them; a test that expects a sorted list must sort them itself.
Outcome startWith(const QString& path, const QStringList& arguments) {
    std::vector<QByteArray> words{"quadscene"};
    for (const QString& a : arguments)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    // The null entry ends argv but is not counted, since parse is given words.size().
    argv.push_back(nullptr);

    CommandLine commandLine;
    Outcome o;
    if (commandLine.parse(int(words.size()), argv.data()) != -1) {
        o.complaints << "the command line was refused";
        return o;
    }
    // As the program does it: the file, then the command line over it.
    readStereoSettings(path, &o.settings, &o.complaints);
    // Has to follow the read: applied first, an option would be overwritten by the file's value
    // for the same setting.
    commandLine.applyTo(&o.settings);
    o.complaints.replaceInStrings(path, "FILE");
    return o;
}

// The filter a run starts with, as the program finds it, shown as "KIND MIN-CUTOFF BETA
// D-CUTOFF".
QString filterFrom(const QString& path, const QStringList& arguments, QStringList* complaints) {
    Arguments a(arguments);
    CommandLine commandLine;
    if (commandLine.parse(a.argc(), a.argv.data()) != -1) {
        *complaints << "the command line was refused";
        // No row expects an empty string here, so a refused command line fails the comparison of
        // the filter.
        return QString();
    }
    // The stereo settings and the tracker's keys are read only because the filter is the last of
    // the reader's output arguments; neither is looked at afterwards.
    StereoSettings stereo;
    TrackerKeys keys;
    StylusFilterSettings filter;
    readStereoSettings(path, &stereo, complaints, &keys, &filter);
    commandLine.applyTo(&filter);
    complaints->replaceInStrings(path, "FILE");
    // The numbers are shown in their short form, so 1.0 reads as 1 and the defaults read as "none
    // 0.3 0.2 1". The kind is used as an index, so the names in kStylusFilterNames have to stand
    // in the order of the enum's values.
    return QString("%1 %2 %3 %4")
        .arg(kStylusFilterNames[int(filter.kind)])
        .arg(filter.minCutoff)
        .arg(filter.beta)
        .arg(filter.dCutoff);
}

} // namespace

// Lets the enums travel through QVariant, which is how Qt Test stores the columns that addColumn
// declares and QFETCH reads. The macro has to stand at global scope, hence after the namespace
// closes.
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(StereoMode)

class TestStereoSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: one ending in _data fills a table, and the slot of the
    // same name without the ending then runs once for each row.
    void fileAndCommandLine_data();
    void fileAndCommandLine();
    void trackerKeysAndTheCommandLine_data();
    void trackerKeysAndTheCommandLine();
    void stereoKeyAndOption_data();
    void stereoKeyAndOption();
    void keepWritesTheStereoKeysAndKeepsTheRest_data();
    void keepWritesTheStereoKeysAndKeepsTheRest();
    // Any value a depth key holds is written so that it reads back the same.
    void writtenDepthsReadBackTheSame();
    void keepThatCannotWriteLeavesTheFileAsItWas_data();
    void keepThatCannotWriteLeavesTheFileAsItWas();
    void filterKeysAndTheCommandLine_data();
    void filterKeysAndTheCommandLine();
    void fileIsInTheUsersConfigFolder();
    void relativeConfigHomeIsIgnored_data();
    void relativeConfigHomeIsIgnored();
};

// Each row gives the state of the disk, the arguments, the four settings expected and the
// complaints. The test sorts what it was told, so the complaints here have to be written in sorted
// order, not in the file's order.
void TestStereoSettings::fileAndCommandLine_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StereoMode>("mode");
    QTest::addColumn<bool>("swapEyes");
    QTest::addColumn<double>("eyeSeparation");
    QTest::addColumn<double>("zeroParallax");
    QTest::addColumn<QStringList>("complaints");

    // None of these four values is a default, so a row using them can tell a setting that was read
    // from one that was left alone.
    const QByteArray all =
        "stereo-mode=anaglyph\nswap-eyes=true\neye-separation=2.5\nzero-parallax=40\n";
    const QStringList none;
    QTest::newRow("no file, no options") << Place::Nothing << QByteArray() << none
                                         << StereoMode::QuadBuffer << false << 3.5 << 70.0 << none;
    QTest::newRow("an empty file") << Place::File << QByteArray() << none << StereoMode::QuadBuffer
                                   << false << 3.5 << 70.0 << none;
    QTest::newRow("file only") << Place::File << all << none << StereoMode::Anaglyph << true << 2.5
                               << 40.0 << none;
    QTest::newRow("file with a section header and comments")
        << Place::File << QByteArray("; mine\n[General]\nstereo-mode=over-under\n") << none
        << StereoMode::OverUnder << false << 3.5 << 70.0 << none;
    QTest::newRow("command line only")
        << Place::Nothing << QByteArray() << QStringList{"--stereo-mode",
                                                         "checkerboard",
                                                         "--swap-eyes",
                                                         "--eye-separation",
                                                         "1",
                                                         "--zero-parallax",
                                                         "90"}
        << StereoMode::Checkerboard << true << 1.0 << 90.0 << none;
    // The file says anaglyph, true, 2.5 and 40. The options replace the mode and the separation,
    // so swapped eyes and 40 remain from the file. The separation of 0 shows that an option's zero
    // counts as given, and the two options show both ways of writing a value.
    QTest::newRow("both: the command line wins, the file fills in")
        << Place::File << all
        << QStringList{"--stereo-mode=row-interleaved", "--eye-separation", "0"}
        << StereoMode::RowInterleaved << true << 0.0 << 40.0 << none;
    // Both ends belong to their ranges: a separation of exactly 10 and a zero parallax of exactly
    // 35 are taken without complaint.
    QTest::newRow("the range's ends")
        << Place::File << QByteArray("eye-separation=10\nzero-parallax=35\n") << none
        << StereoMode::QuadBuffer << false << 10.0 << 35.0 << none;
    // One bad value does not stop the reading of the next, so four bad lines give four complaints
    // and four defaults.
    QTest::newRow("bad values: each one line, the default used")
        << Place::File
        << QByteArray("stereo-mode=interlaced\nswap-eyes=yes\neye-separation=nan\n"
                      "zero-parallax=0.5\n")
        << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{
               "FILE: eye-separation=nan is not a number from 0 to 10; using 3.5",
               "FILE: stereo-mode=interlaced is not a stereo mode; using quad-buffer",
               "FILE: swap-eyes=yes is not true or false; using false",
               "FILE: zero-parallax=0.5 is not a number from 35 to 100; using 70",
           };
    // A number outside the range is replaced by the default and not moved to the nearest end: 20.5
    // becomes 3.5, not 10. The good mode on the line before is still used.
    QTest::newRow("a bad value among good ones")
        << Place::File << QByteArray("stereo-mode=side-by-side-full\neye-separation=20.5\n") << none
        << StereoMode::SideBySideFull << false << 3.5 << 70.0
        << QStringList{"FILE: eye-separation=20.5 is not a number from 0 to 10; using 3.5"};
    // The whole value has to be the number or the word. "1,5" is not read as 1 or as 1.5, and
    // "true!" is not read as true.
    QTest::newRow("a decimal comma, infinity, text after the number")
        << Place::File << QByteArray("eye-separation=1,5\nzero-parallax=inf\nswap-eyes=true!\n")
        << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{"FILE: eye-separation=1,5 is not a number from 0 to 10; using 3.5",
                       "FILE: swap-eyes=true! is not true or false; using false",
                       "FILE: zero-parallax=inf is not a number from 35 to 100; using 70"};
    // Mode names are matched by case, so Anaglyph is refused. The option sets the right mode
    // afterwards, but the complaint made while reading the file stays.
    QTest::newRow("a bad value the command line overrides")
        << Place::File << QByteArray("stereo-mode=Anaglyph\n")
        << QStringList{"--stereo-mode", "anaglyph"} << StereoMode::Anaglyph << false << 3.5 << 70.0
        << QStringList{"FILE: stereo-mode=Anaglyph is not a stereo mode; using quad-buffer"};
    // Follows straight after "ignored" in the expected text, which is why it begins with the
    // semicolon. A new key in the reader's list has to be added here as well.
    const QString keys =
        "; the keys are stereo, stereo-mode, swap-eyes, eye-separation, zero-parallax, tracker, "
        "baud, filter, filter-min-cutoff, filter-beta and filter-d-cutoff";
    // A key inside a section other than General is known by section and name together, as in
    // stereo/swap-eyes. That is not the key swap-eyes, so the eyes stay unswapped.
    QTest::newRow("unknown keys") << Place::File
                                  << QByteArray("stereo_mode=anaglyph\n[stereo]\nswap-eyes=true\n")
                                  << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
                                  << QStringList{"FILE: unknown key stereo/swap-eyes, ignored" +
                                                     keys,
                                                 "FILE: unknown key stereo_mode, ignored" + keys};
    // Lines are counted from 1, with a carriage return and line feed together as one end. The
    // unclosed bracket opens no section, and the last line is shown without its leading space.
    QTest::newRow("a line that is not key=value, each one line")
        << Place::File << QByteArray("stereo-mode=anaglyph\nbogus\n[broken\r\n =5\n") << none
        << StereoMode::Anaglyph << false << 3.5 << 70.0
        << QStringList{"FILE: line 2, bogus, is not key=value; ignored",
                       "FILE: line 3, [broken, is not key=value; ignored",
                       "FILE: line 4, =5, is not key=value; ignored"};
    // A lone carriage return also ends a line. The section [ general ] counts as the top level in
    // spite of its spaces and small letters, so the separation of 2 after it is used. A semicolon
    // after the value of swap-eyes starts a comment, but inside quotes it belongs to the value, so
    // 5;0 is refused as a number.
    QTest::newRow("line ends, quotes, comments and spaces")
        << Place::File
        << QByteArray("# eye-separation=9\r\n  ; zero-parallax=9\r\nstereo-mode = \"side-by-side\" "
                      "\r\rswap-eyes=true ; mine\r\n [ general ] \neye-separation=\t2\t\r"
                      "zero-parallax=\"5;0\"")
        << none << StereoMode::SideBySide << true << 2.0 << 70.0
        << QStringList{"FILE: zero-parallax=5;0 is not a number from 35 to 100; using 70"};
    // These are the forms in which QSettings stores typed values. They are not decoded here: if
    // @ByteArray(true) were, swap-eyes would turn true instead of drawing a complaint.
    QTest::newRow("encoded values are text")
        << Place::File
        << QByteArray("stereo-mode=@Variant(\\0\\0\\0\\x47\\x7f\\xff\\xff\\xff)\n"
                      "swap-eyes=@ByteArray(true)\n")
        << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{"FILE: stereo-mode=@Variant(\\0\\0\\0\\x47\\x7f\\xff\\xff\\xff) is not a "
                       "stereo mode; using quad-buffer",
                       "FILE: swap-eyes=@ByteArray(true) is not true or false; using false"};
    // The key after the mark is the same key as a later line's, which counts.
    QTest::newRow("a byte-order mark; a key given twice counts where it is given last")
        << Place::File
        << QByteArray("\xEF\xBB\xBF"
                      "eye-separation=far\neye-separation=2\n")
        << none << StereoMode::QuadBuffer << false << 2.0 << 70.0 << none;
    // The letter é is valid UTF-8 and is shown as it is. Everything else of doubt is shown byte by
    // byte: the tab, the escape, the delete character, the stray and cut-off sequences, and also
    // c2 9b, which is valid UTF-8 but encodes a control character. Names of sections and keys are
    // escaped in the same way.
    QTest::newRow("control characters and bytes that are not UTF-8, escaped")
        << Place::File
        << QByteArray("stereo-mode=a\tb\x1b[2J\xff\xc3\xa9\xc2\x9b\xe2\x82\xc0\x80\x7f\n"
                      "[\x1b]\n\x07=1\n")
        << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{"FILE: stereo-mode=a\\x09b\\x1b[2J\\xff\u00e9\\xc2\\x9b\\xe2\\x82\\xc0\\x80"
                       "\\x7f is not a stereo mode; using quad-buffer",
                       "FILE: unknown key \\x1b/\\x07, ignored" + keys};
    QByteArray mistakes;
    QStringList firstTen;
    // The numbers are padded to two digits, k01 to k25, so that sorting the complaints keeps them
    // in the order of the file.
    for (int i = 1; i <= 25; ++i) {
        const QByteArray key = "k" + QByteArray::number(i).rightJustified(2, '0');
        mistakes += key + "=1\n";
        if (i <= 10)
            firstTen << "FILE: unknown key " + key + ", ignored" + keys;
    }
    // Of 25 unknown keys ten are named, which leaves 15. The closing line comes first in the
    // expected list because the digit 1 sorts before the u of "unknown".
    QTest::newRow("many mistakes: the first ten, then how many more")
        << Place::File << mistakes << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{"FILE: 15 more like these not shown"} + firstTen; // sorted
    // A commented-out setting pads the file to the bound, and one byte over it.
    QByteArray full = "zero-parallax=40\n";
    // Starts from 17 bytes and adds 21 at a time until the size reaches 65536 or more; it stops at
    // 65537.
    while (full.size() < 64 * 1024)
        full += "# eye-separation=3.5\n";
    // Cuts to 65535 bytes so that the line end added next makes exactly 65536. The cut takes the
    // last two bytes, "5" and the line end, so what is left of that line is still a comment.
    full.truncate(64 * 1024 - 1);
    full += '\n';
    QTest::newRow("a file of 64 KiB is read whole")
        << Place::File << full << none << StereoMode::QuadBuffer << false << 3.5 << 40.0 << none;
    // One byte more, 65537, and nothing of the file is used: the zero parallax is the default 70,
    // although the file's first line sets 40.
    QTest::newRow("a file over 64 KiB is not used")
        << Place::File << full + "\n"
        << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << QStringList{"the settings file FILE is over 64 KiB, too large to be one; using the "
                       "defaults"};
    const QStringList unreadable{"cannot read the settings file FILE; using the defaults"};
    // An unreadable file costs only its own settings. The option is still applied, so the eyes are
    // swapped.
    QTest::newRow("a folder where the file goes")
        << Place::Folder << QByteArray() << QStringList{"--swap-eyes"} << StereoMode::QuadBuffer
        << true << 3.5 << 70.0 << unreadable;
    QTest::newRow("a file this user may not read")
        << Place::UnreadableFile << all << none << StereoMode::QuadBuffer << false << 3.5 << 70.0
        << unreadable;
    // As before: what cannot be looked for is not there, and a config folder of someone else's
    // (a program run as another user) is no fault of this user's.
    QTest::newRow("a folder this user may not search")
        << Place::UnsearchableFolder << all << none << StereoMode::QuadBuffer << false << 3.5
        << 70.0 << QStringList();
}

void TestStereoSettings::fileAndCommandLine() {
    QFETCH(Place, place);
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(StereoMode, mode);
    QFETCH(bool, swapEyes);
    QFETCH(double, eyeSeparation);
    QFETCH(double, zeroParallax);
    QFETCH(QStringList, complaints);

    // Permissions do not hold root back, so these two rows would find the file readable and fail.
    if ((place == Place::UnreadableFile || place == Place::UnsearchableFolder) && geteuid() == 0)
        QSKIP("root reads any file; run as another user to see an unreadable one");
    QTemporaryDir top;
    // The settings go one folder down, so that a row can take rights away from that folder while
    // the temporary folder around it stays usable.
    QVERIFY(QDir(top.path()).mkdir("config"));
    const QDir dir(top.filePath("config"));
    const QString path = dir.filePath("quadscene.ini");
    if (place == Place::Folder)
        QVERIFY(QDir(dir.path()).mkdir("quadscene.ini"));
    if (place == Place::File || place == Place::UnreadableFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // Done after writing and closing. With only the owner's write right left, the file can be
        // seen to exist but not opened for reading.
        if (place == Place::UnreadableFile)
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
    }
    if (place == Place::UnsearchableFolder) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // Without the execute right, the names in a folder can be listed but nothing in it can be
        // reached. The file has to be written before this, since afterwards this test could not
        // open it either.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner));
    }
    Outcome o = startWith(path, arguments);
    // Matches the sorted lists in the table, so the test does not depend on the order in which the
    // reader checks its keys.
    o.complaints.sort();
    QCOMPARE(o.complaints, complaints);
    QCOMPARE(int(o.settings.mode), int(mode));
    QCOMPARE(o.settings.swapEyes, swapEyes);
    // QCOMPARE allows doubles a tiny relative difference, which is enough for values typed as
    // text. Where 0 is expected nothing but 0 passes, because there the allowed difference is 0
    // too.
    QCOMPARE(o.settings.eyeSeparation, eyeSeparation);
    QCOMPARE(o.settings.zeroParallax, zeroParallax);
    // Reading never writes: the file is as it was, and nothing else appeared beside it.
    if (place == Place::UnsearchableFolder) {
        // The rights have to come back before the temporary folder is removed at the end of the
        // test, or the file inside could not be deleted.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
        return;
    }
    // Only a plain file is read back: the unreadable one cannot be opened here, and in the other
    // cases left there is no file.
    if (place == Place::File) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
    }
    // One entry is expected, the file or the folder in its place. With nothing there at the start
    // the count stays 0, so a read that creates the file would be caught.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(),
             place == Place::Nothing ? 0 : 1);
}

// The expected seat is one string, built by the test in the same form: "usb", "none", or a device
// and its speed, such as "/dev/null 9600".
void TestStereoSettings::trackerKeysAndTheCommandLine_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("seat"); // usb, none, or the serial device and its speed
    QTest::addColumn<QStringList>("complaints");

    const QStringList none;
    // /dev/null and /dev/zero stand in for serial devices that are there.
    QTest::newRow("no keys") << QByteArray("swap-eyes=true\n") << none << "usb" << none;
    QTest::newRow("tracker=none") << QByteArray("tracker=none\n") << none << "none" << none;
    QTest::newRow("tracker=usb") << QByteArray("tracker=usb\n") << none << "usb" << none;
    QTest::newRow("a serial device and its speed")
        << QByteArray("tracker=/dev/null\nbaud=9600\n") << none << "/dev/null 9600" << none;
    // Covers the spaces around the equals sign, the quotes and the trailing comment, none of which
    // may end up in the device's path. With no baud key the speed is 115200.
    QTest::newRow("a serial device at the default speed")
        << QByteArray("tracker = \"/dev/null\" ; the adapter\n") << none << "/dev/null 115200"
        << none;
    QTest::newRow("a speed without a serial device is left unused")
        << QByteArray("tracker=none\nbaud=19200\n") << none << "none" << none;
    QTest::newRow("a key given twice counts where it is given last")
        << QByteArray("tracker=none\ntracker=/dev/null\n") << none << "/dev/null 115200" << none;
    QTest::newRow("--tracker usb over tracker=none")
        << QByteArray("tracker=none\n") << QStringList{"--tracker", "usb"} << "usb" << none;
    QTest::newRow("--tracker none over tracker=usb")
        << QByteArray("tracker=usb\n") << QStringList{"--tracker", "none"} << "none" << none;
    QTest::newRow("--tracker none over a serial device")
        << QByteArray("tracker=/dev/null\nbaud=9600\n") << QStringList{"--tracker=none"} << "none"
        << none;
    // The option replaces the device alone. The speed of 9600 came with another device in the
    // file, but it stays until --baud replaces it, as in the next row.
    QTest::newRow("--tracker DEVICE keeps the file's speed")
        << QByteArray("tracker=/dev/null\nbaud=9600\n") << QStringList{"--tracker", "/dev/zero"}
        << "/dev/zero 9600" << none;
    QTest::newRow("--tracker DEVICE --baud over both keys")
        << QByteArray("tracker=/dev/null\nbaud=9600\n")
        << QStringList{"--tracker", "/dev/zero", "--baud", "38400"} << "/dev/zero 38400" << none;

    // Put straight after the value, so it begins with a space. For an empty value the text then
    // reads "tracker= is not usb, none or ...".
    const QString want =
        " is not usb, none or the path of a serial device that is there; using usb";
    QTest::newRow("an unknown tracker") << QByteArray("tracker=bluetooth\n") << none << "usb"
                                        << QStringList{"FILE: tracker=bluetooth" + want};
    QTest::newRow("none in capitals") << QByteArray("tracker=None\n") << none << "usb"
                                      << QStringList{"FILE: tracker=None" + want};
    QTest::newRow("an empty tracker")
        << QByteArray("tracker=\n") << none << "usb" << QStringList{"FILE: tracker=" + want};
    QTest::newRow("a device that is not there")
        << QByteArray("tracker=/nonexistent/ttyUSB7\nbaud=9600\n") << none << "usb"
        << QStringList{"FILE: tracker=/nonexistent/ttyUSB7" + want};
    // An array and not a pointer, so that sizeof counts past the NUL in the middle; the 1 taken
    // off below is the literal's own ending NUL. Were the path cut at the NUL it would be
    // /dev/null, which exists, and the bad value would pass.
    const char cut[] = "tracker=/dev/null\0/ttyUSB0\n";
    QTest::newRow("a NUL in the path")
        << QByteArray(cut, sizeof cut - 1) << none << "usb"
        << QStringList{"FILE: tracker=/dev/null\\x00/ttyUSB0" + want};
    QTest::newRow("the program's own terminal")
        << QByteArray("tracker=/dev/tty\n") << none << "usb"
        << QStringList{"FILE: tracker=/dev/tty is this program's own terminal, not the tracker's "
                       "serial device; using usb"};
    const QString speeds = " is not 9600, 19200, 38400, 57600 or 115200; using 115200";
    QTest::newRow("a speed the link does not know")
        << QByteArray("tracker=/dev/null\nbaud=4800\n") << none << "/dev/null 115200"
        << QStringList{"FILE: baud=4800" + speeds};
    // The speed is checked even though tracker=none gives it no use, so the mistake is known
    // before a device is set.
    QTest::newRow("a bad speed is said even when unused")
        << QByteArray("tracker=none\nbaud=fast\n") << none << "none"
        << QStringList{"FILE: baud=fast" + speeds};
    QTest::newRow("a bad tracker the command line overrides")
        << QByteArray("tracker=\x1b[2Jbogus\n") << QStringList{"--tracker", "none"} << "none"
        << QStringList{"FILE: tracker=\\x1b[2Jbogus" + want};
}

void TestStereoSettings::trackerKeysAndTheCommandLine() {
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(QString, seat);
    QFETCH(QStringList, complaints);
    QTemporaryDir dir;
    const QString path = dir.filePath("quadscene.ini");
    QFile file(path);
    // Comparing the count written makes a short write fail here, and not later as a puzzling
    // difference in the seat.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    // Not sorted before the comparison, unlike in fileAndCommandLine; no row here expects more
    // than one complaint.
    QStringList said;
    const TrackerSeat got = seatFrom(path, arguments, &said);
    QCOMPARE(said, complaints);
    // None is asked for first, then a serial device; what is neither is shown as usb. The speed is
    // shown for a serial device only.
    const QString shown =
        got.none       ? QString("none")
        : got.serial() ? QString("%1 %2").arg(QString::fromStdString(got.serialPath)).arg(got.baud)
                       : QString("usb");
    QCOMPARE(shown, seat);
}

// The stereo key is a flag like swap-eyes, with only true and false understood. The option can
// turn stereo on over a file that says false.
void TestStereoSettings::stereoKeyAndOption_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("stereo");
    QTest::addColumn<QStringList>("complaints");
    const QStringList none;
    QTest::newRow("neither") << QByteArray() << none << false << none;
    QTest::newRow("stereo=true") << QByteArray("stereo=true\n") << none << true << none;
    QTest::newRow("stereo=false") << QByteArray("stereo=false\n") << none << false << none;
    QTest::newRow("--stereo") << QByteArray() << QStringList{"--stereo"} << true << none;
    QTest::newRow("--stereo over stereo=false")
        << QByteArray("stereo=false\n") << QStringList{"--stereo"} << true << none;
    QTest::newRow("stereo=on is not a flag")
        << QByteArray("stereo=on\n") << none << false
        << QStringList{"FILE: stereo=on is not true or false; using false"};
}

void TestStereoSettings::stereoKeyAndOption() {
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(bool, stereo);
    QFETCH(QStringList, complaints);
    QTemporaryDir dir;
    const QString path = dir.filePath("quadscene.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    const Outcome o = startWith(path, arguments);
    QCOMPARE(o.complaints, complaints);
    QCOMPARE(o.settings.stereo, stereo);
}

namespace {

// Gives a fixed text when the file cannot be opened, so that a missing or unreadable file is not
// mistaken for an empty one.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// What a folder holds besides . and .., for seeing that nothing was left behind.
QStringList entries(const QString& folder) {
    // Hidden and system entries are asked for too, so that a leftover temporary file whose name
    // begins with a dot, or a broken link, is seen.
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System |
                                  QDir::Hidden);
}

} // namespace

void TestStereoSettings::keepWritesTheStereoKeysAndKeepsTheRest_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // The five lines a save adds to a file that has none of the keys, in the order it adds them.
    const QByteArray keys = "stereo=true\nstereo-mode=checkerboard\nswap-eyes=true\n"
                            "eye-separation=4.5\nzero-parallax=45\n";
    QTest::newRow("no file and no folder") << false << QByteArray() << keys;
    QTest::newRow("an empty file") << true << QByteArray() << keys;
    QTest::newRow("comments, blank lines and unknown keys kept where they are")
        << true
        << QByteArray("# my stereo seat\n\ntracker=/dev/ttyUSB0\nbaud=57600\nmine=1 ; mine\n")
        << "# my stereo seat\n\ntracker=/dev/ttyUSB0\nbaud=57600\nmine=1 ; mine\n" + keys;
    // Lines already there keep their places, and both swap-eyes lines are rewritten, so whichever
    // one counts is right. The spaces and the comment on the old zero-parallax line are lost. The
    // two keys that were missing, stereo and eye-separation, are added at the end in their usual
    // order.
    QTest::newRow("keys there take their new values in place, a key given twice in both")
        << true
        << QByteArray("; top\nzero-parallax = 40 ; old\nswap-eyes=false\nstereo-mode=x\n"
                      "unknown=2\nswap-eyes=false\n")
        << QByteArray("; top\nzero-parallax=45\nswap-eyes=true\nstereo-mode=checkerboard\n"
                      "unknown=2\nswap-eyes=true\nstereo=true\neye-separation=4.5\n");
    // The stereo line under [other] is a different key and must stay false. Keys added after it
    // would fall into that section, so a [General] line goes before them to return to the top
    // level.
    QTest::newRow("a file ending in a section: the keys go outside it")
        << true << QByteArray("[other]\nstereo=false\n")
        << "[other]\nstereo=false\n[General]\n" + keys;
    // The stereo line here is the real key, so it is changed in place. The other four follow it
    // with no second [General] line.
    QTest::newRow("a [General] section is the top level")
        << true << QByteArray("[General]\nstereo=false\n")
        << QByteArray("[General]\nstereo=true\nstereo-mode=checkerboard\nswap-eyes=true\n"
                      "eye-separation=4.5\nzero-parallax=45\n");
    // The mark is dropped, and both the two-character line end and the lone carriage return become
    // a plain line feed.
    QTest::newRow("line ends and a byte-order mark are made plain")
        << true << QByteArray("\xEF\xBB\xBF# one\r\nmine=1\r") << "# one\nmine=1\n" + keys;
}

void TestStereoSettings::keepWritesTheStereoKeysAndKeepsTheRest() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // Every value differs from its default of quad-buffer, false, 3.5, 70 and false, so a key that
    // was not written shows up when the file is read back. The order of the values is that of the
    // struct's members.
    const StereoSettings kept{StereoMode::Checkerboard, true, 4.5, 45, true};
    QTemporaryDir dir;
    // Where no file exists, the folder two levels further down does not exist either, so the save
    // has to make the whole path.
    const QString folder = dir.filePath(exists ? "config" : "config/made/here");
    const QString path = folder + "/quadscene.ini";
    if (exists) {
        QVERIFY(QDir().mkpath(folder));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    QString why;
    QVERIFY2(keepStereoSettings(path, kept, &why), qPrintable(why));
    QCOMPARE(contentsOf(path), after);
    // The settings file must be the only entry, so anything a save puts beside it while writing
    // has to be gone by the time it returns.
    QCOMPARE(entries(folder), QStringList{"quadscene.ini"});

    // What a second start reads back: the same settings, and no word about the file but its
    // unknown keys.
    StereoSettings read;
    QStringList complaints;
    readStereoSettings(path, &read, &complaints);
    QCOMPARE(int(read.mode), int(kept.mode));
    QCOMPARE(read.swapEyes, kept.swapEyes);
    QCOMPARE(read.eyeSeparation, kept.eyeSeparation);
    QCOMPARE(read.zeroParallax, kept.zeroParallax);
    QCOMPARE(read.stereo, kept.stereo);
    // Some rows hold keys the program does not know, such as mine or other/stereo, and those may
    // be reported. Any other complaint would mean that the save wrote something the reader
    // refuses.
    for (const QString& complaint : complaints)
        QVERIFY2(complaint.contains("unknown key"), qPrintable(complaint));
}

void TestStereoSettings::writtenDepthsReadBackTheSame() {
    // The last two values need far more digits than a short form gives: with six digits a third
    // would come back as 0.333333, and 9.999999999999998 as 10.
    for (double v : {kEyeSeparation.min, kEyeSeparation.max, 0.1, 1.0 / 3, 9.999999999999998}) {
        StereoSettings s;
        s.eyeSeparation = v;
        StereoSettings back;
        QVERIFY(readKey(StereoKey::EyeSeparation, writeKey(StereoKey::EyeSeparation, s), &back));
        // Compared with == because QCOMPARE's allowance for doubles would let small losses
        // through. The message uses 17 digits, which is enough to tell any two doubles apart.
        QVERIFY2(back.eyeSeparation == v, qPrintable(QString::number(v, 'g', 17)));
    }
}

// The first column picks which obstacle the test builds. The second is matched only as the start
// of the reason, as the rest may name a path.
void TestStereoSettings::keepThatCannotWriteLeavesTheFileAsItWas_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("why"); // the start of the reason given
    QTest::newRow("a file where its folder should be") << "file-as-folder"
                                                       << "cannot make the folder";
    QTest::newRow("a folder where the file goes") << "folder-as-file"
                                                  << "it cannot be read";
    QTest::newRow("a file over 64 KiB") << "huge"
                                        << "it is over 64 KiB";
    QTest::newRow("a folder this user may not write in") << "read-only-folder"
                                                         << "cannot write in";
}

void TestStereoSettings::keepThatCannotWriteLeavesTheFileAsItWas() {
    QFETCH(QString, setup);
    QFETCH(QString, why);
    // Root is not stopped by the folder's missing write right, so the save would succeed.
    if (setup == "read-only-folder" && geteuid() == 0)
        QSKIP("root writes in any folder; run as another user to see one that cannot be written");
    QTemporaryDir dir;
    const QString folder = dir.filePath("config");
    QVERIFY(QDir().mkpath(folder));
    QString path = folder + "/quadscene.ini";
    QByteArray before = "stereo-mode=anaglyph\n";
    if (setup == "file-as-folder") {
        // A plain file takes the name the settings folder would need, and path then leads through
        // it, so the folder can neither be found nor made.
        QFile blocker(folder + "/quadscene");
        QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write(before) == before.size());
        path = folder + "/quadscene/quadscene.ini";
    } else if (setup == "folder-as-file") {
        QVERIFY(QDir(folder).mkdir("quadscene.ini"));
    } else {
        if (setup == "huge")
            before += QByteArray(64 * 1024, '#');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        file.close();
        // Reading and searching stay allowed, so the save can read the old file and gets as far as
        // writing before it fails. The file was written first, while that was still possible.
        if (setup == "read-only-folder")
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Taken once the obstacle is in place and before the save, so that any entry added or removed
    // by the failed save shows as a difference.
    const QStringList was = entries(folder);
    QString said;
    // Side-by-side differs from the anaglyph mode in the file, so even a partial save would change
    // the bytes compared below.
    QVERIFY(!keepStereoSettings(path, StereoSettings{StereoMode::SideBySide}, &said));
    QVERIFY2(said.startsWith(why), qPrintable(said));
    QVERIFY2(!said.contains('\n'), qPrintable(said));
    QCOMPARE(entries(folder), was);
    // With a folder in the file's place there are no contents to compare; the list of entries has
    // to do. In the file-as-folder case the bytes to check are those of the blocking file.
    if (setup != "folder-as-file")
        QCOMPARE(contentsOf(setup == "file-as-folder" ? folder + "/quadscene" : path), before);
    // Gives back the right to write in the folder, without which the temporary folder's contents
    // could not be removed.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The filter column has the form filterFrom builds: the kind, then the minimum cutoff, beta and
// the d-cutoff. Complaints are compared in the order given, without sorting.
void TestStereoSettings::filterKeysAndTheCommandLine_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("complaints");

    const QStringList none;
    QTest::newRow("no keys: none, with the defaults")
        << QByteArray("swap-eyes=true\n") << none << "none 0.3 0.2 1" << none;
    QTest::newRow("the keys") << QByteArray(
                                     "filter=one-euro\nfilter-min-cutoff=0.8\nfilter-beta=0\n"
                                     "filter-d-cutoff = 2.5 ; speed\n")
                              << none << "one-euro 0.8 0 2.5" << none;
    // The numbers are read whether or not a filter is chosen. That is what lets the next row
    // switch the filter on from the command line and still get the file's tuning.
    QTest::newRow("the numbers without the filter are kept for it")
        << QByteArray("filter-beta=0.05\n") << none << "none 0.3 0.05 1" << none;
    QTest::newRow("the command line switches on what the file tunes")
        << QByteArray("filter-min-cutoff=1\n") << QStringList{"--filter", "one-euro"}
        << "one-euro 1 0.2 1" << none;
    QTest::newRow("--filter none over filter=one-euro")
        << QByteArray("filter=one-euro\nfilter-beta=3\n") << QStringList{"--filter=none"}
        << "none 0.3 3 1" << none;
    QTest::newRow("an option over its key, the other keys kept")
        << QByteArray("filter=one-euro\nfilter-beta=3\nfilter-d-cutoff=4\n")
        << QStringList{"--filter-beta", "0.5"} << "one-euro 0.3 0.5 4" << none;
    // The ends belong to the ranges: 100 for the minimum cutoff and beta, 0.01 for the d-cutoff.
    // The lower end of beta, 0, is in the second row.
    QTest::newRow("the ranges' ends")
        << QByteArray("filter=one-euro\nfilter-min-cutoff=100\nfilter-beta=100\n"
                      "filter-d-cutoff=0.01\n")
        << none << "one-euro 100 100 0.01" << none;

    // Zero is refused for a cutoff, whose range starts at 0.01, though beta may be 0. The name is
    // matched by case, so One-Euro leaves the filter at none.
    QTest::newRow("bad values: each one line, the default used")
        << QByteArray("filter=One-Euro\nfilter-min-cutoff=0\nfilter-beta=-1\n"
                      "filter-d-cutoff=nan\n")
        << none << "none 0.3 0.2 1"
        << QStringList{
               "FILE: filter=One-Euro is not none or one-euro; using none",
               "FILE: filter-min-cutoff=0 is not a number from 0.01 to 100; using 0.3",
               "FILE: filter-beta=-1 is not a number from 0 to 100; using 0.2",
               "FILE: filter-d-cutoff=nan is not a number from 0.01 to 100; using 1",
           };
    // The refused beta of 0.2Hz and its default are both 0.2, so only the complaint shows that the
    // text was not read as a number. An empty value is refused too, and does not pass for a
    // missing key.
    QTest::newRow("infinity, text after the number, an empty value")
        << QByteArray("filter=one-euro\nfilter-min-cutoff=inf\nfilter-beta=0.2Hz\n"
                      "filter-d-cutoff=\n")
        << none << "one-euro 0.3 0.2 1"
        << QStringList{
               "FILE: filter-min-cutoff=inf is not a number from 0.01 to 100; using 0.3",
               "FILE: filter-beta=0.2Hz is not a number from 0 to 100; using 0.2",
               "FILE: filter-d-cutoff= is not a number from 0.01 to 100; using 1",
           };
    QTest::newRow("a bad key the command line overrides")
        << QByteArray("filter=kalman\n") << QStringList{"--filter", "one-euro"}
        << "one-euro 0.3 0.2 1"
        << QStringList{"FILE: filter=kalman is not none or one-euro; using none"};
}

void TestStereoSettings::filterKeysAndTheCommandLine() {
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(QString, filter);
    QFETCH(QStringList, complaints);
    QTemporaryDir dir;
    const QString path = dir.filePath("quadscene.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    file.close();
    QStringList said;
    // This comparison has to come first, since the call inside it is what fills said.
    QCOMPARE(filterFrom(path, arguments, &said), filter);
    QCOMPARE(said, complaints);
}

// Depends on main having pointed XDG_CONFIG_HOME at a temporary folder; the program's own folder
// and file name are expected below it.
void TestStereoSettings::fileIsInTheUsersConfigFolder() {
    // Read once per process by Qt, so this test program sets it before anything asks.
    QCOMPARE(stereoSettingsPath(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + "/quadscene/quadscene.ini");
}

// The XDG base directory rules call for absolute paths, so each of these values has to be treated
// as if the variable were not set.
void TestStereoSettings::relativeConfigHomeIsIgnored_data() {
    QTest::addColumn<QByteArray>("configHome");
    QTest::newRow("relative") << QByteArray("config");
    QTest::newRow("relative to the current folder") << QByteArray("./config");
    QTest::newRow("the parent folder") << QByteArray("..");
}

void TestStereoSettings::relativeConfigHomeIsIgnored() {
    QFETCH(QByteArray, configHome);
    // Kept so that the folder main chose can be put back for whatever runs after this row.
    const QByteArray was = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome);
    const QString path = stereoSettingsPath();
    // Restored before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leave the relative value in place.
    qputenv("XDG_CONFIG_HOME", was);
    // With the relative value ignored, the path falls back to .config in the user's home folder.
    // Only the path is worked out; nothing there is opened.
    QCOMPARE(path, QDir::homePath() + "/.config/quadscene/quadscene.ini");
}

int main(int argc, char** argv) {
    // Stands in for the user's config folder so that their own settings play no part. It is
    // declared first and so outlives the test object and the whole run.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    TestStereoSettings test;
    // Gives the number of failed tests, or another nonzero value on error, so the exit status is 0
    // only when everything passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stereosettings.moc"
