// tst_endtoend_settings - the real quadscene program with a settings file a hostile user made:
// whatever is in the file's place, the window comes up and the file costs a few lines at most.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_settings
// FUNCTION.
#include "endtoend.h"
#include "quadsceneprogram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// What a row puts where the settings file goes, and how the program is told where that is.
enum class Setup {
    File,            // the contents, in $XDG_CONFIG_HOME/quadscene/quadscene.ini
    Fifo,            // a FIFO no program writes into
    Device,          // a link to /dev/null
    Huge,            // 100 MB of distinct unknown keys
    RelativeXdgHome, // the contents in relative/quadscene/quadscene.ini under the current
                     // folder, with XDG_CONFIG_HOME=relative, and a bad value in ~/.config's
};

// Sets an environment variable for as long as it lives.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_was(qgetenv(name)), m_set(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvironmentVariable() {
        if (m_set)
            qputenv(m_name, m_was);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_was;
    bool m_set;
};

bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(contents) == contents.size();
}

// 100 MB of lines "key0000001=1" on, each an unknown key of its own.
bool writeHugeFile(const QString& path) {
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (int line = 0; file.size() < 100 * 1000 * 1000;) {
        chunk.clear();
        for (int i = 0; i < 10000; ++i)
            chunk += "key" + QByteArray::number(line++).rightJustified(7, '0') + "=1\n";
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// The lines of standard error that are not the missing tracker's reports.
QByteArrayList saidBesidesTheTracker(const QByteArray& err) {
    QByteArrayList said;
    for (const QByteArray& line : err.split('\n'))
        if (!line.isEmpty() && line != "No Connection")
            said << line;
    return said;
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestEndToEndSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileSettingsFileStillStarts_data();
    void hostileSettingsFileStillStarts();
    void helpSettingsPathLeavesOutARelativeConfigHome();
    void trackerKeyAndTheCommandLine_data();
    void trackerKeyAndTheCommandLine();
};

void TestEndToEndSettings::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndSettings::hostileSettingsFileStillStarts_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArrayList>("said"); // on standard error, the file's path as FILE

    const QByteArray unreadable =
        "quadscene: cannot read the settings file FILE; using the defaults";
    const QByteArray keys =
        "; the keys are stereo, stereo-mode, swap-eyes, eye-separation, zero-parallax, tracker, "
        "baud, filter, filter-min-cutoff, filter-beta and filter-d-cutoff";
    // QSettings' encoded values once crashed the start: each is text like any other.
    for (const char* type : {"\\x47", "\\x0b", "\\x09"}) {
        const QByteArray value = QByteArray("@Variant(\\0\\0\\0") + type + "\\x7f\\xff\\xff\\xff)";
        QTest::newRow(qPrintable(QString("an encoded value of type ") + type))
            << Setup::File << "stereo-mode=" + value + "\n"
            << QByteArrayList{"quadscene: FILE: stereo-mode=" + value +
                              " is not a stereo mode; using quad-buffer"};
    }
    QTest::newRow("a FIFO") << Setup::Fifo << QByteArray() << QByteArrayList{unreadable};
    QTest::newRow("a device") << Setup::Device << QByteArray() << QByteArrayList{unreadable};
    QTest::newRow("a 100 MB file")
        << Setup::Huge << QByteArray()
        << QByteArrayList{"quadscene: the settings file FILE is over 64 KiB, too large to be one; "
                          "using the defaults"};
    // The first key is the one a byte-order mark would hide.
    QTest::newRow("a byte-order mark")
        << Setup::File
        << QByteArray("\xEF\xBB\xBF"
                      "eye-separation=far\nstereo-mode=anaglyph\n")
        << QByteArrayList{
               "quadscene: FILE: eye-separation=far is not a number from 0 to 10; using 3.5"};
    QTest::newRow("a relative XDG_CONFIG_HOME")
        << Setup::RelativeXdgHome << QByteArray("eye-separation=relative\n")
        << QByteArrayList{
               "quadscene: FILE: eye-separation=home is not a number from 0 to 10; using 3.5"};
    QTest::newRow("an escape sequence and bytes that are not UTF-8")
        << Setup::File << QByteArray("stereo-mode=\x1b[2J\x1b[31mred\xff\xfe\n\x07=1\n")
        << QByteArrayList{"quadscene: FILE: stereo-mode=\\x1b[2J\\x1b[31mred\\xff\\xfe is not a "
                          "stereo mode; using quad-buffer",
                          "quadscene: FILE: unknown key \\x07, ignored" + keys};
}

void TestEndToEndSettings::hostileSettingsFileStillStarts() {
    QFETCH(Setup, setup);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArrayList, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath("home");
    EnvironmentVariable homeVariable("HOME", QFile::encodeName(home));
    const QString currentFolder = QDir::currentPath();
    QString path = dir.filePath("config/quadscene/quadscene.ini");
    QByteArray configHome = QFile::encodeName(dir.filePath("config"));
    if (setup == Setup::RelativeXdgHome) {
        configHome = "relative";
        QVERIFY(writeFile(dir.filePath("relative/quadscene/quadscene.ini"), contents));
        QVERIFY(QDir::setCurrent(dir.path()));
        path = home + "/.config/quadscene/quadscene.ini";
        contents = "eye-separation=home\n";
    }
    EnvironmentVariable configVariable("XDG_CONFIG_HOME", configHome);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (setup == Setup::Fifo)
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (setup == Setup::Device)
        QVERIFY(QFile::link("/dev/null", path));
    else if (setup == Setup::Huge)
        QVERIFY(writeHugeFile(path));
    else
        QVERIFY(writeFile(path, contents));

    Program program;
    const bool started = program.startAlone();
    QDir::setCurrent(currentFolder);
    QVERIFY(started);
    // Shown within the bound: it neither crashed nor hung on the file.
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(),
                              "no window; standard error begins: " + program.err().left(1000),
                              kTimeoutMs);
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    for (QByteArray& line : said)
        line.replace("FILE", QFile::encodeName(path));
    QCOMPARE(saidBesidesTheTracker(program.err()), said);
}

void TestEndToEndSettings::helpSettingsPathLeavesOutARelativeConfigHome() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", "relative");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(QUADSCENE, {"--help"});
    QVERIFY(process.waitForFinished(kTimeoutMs));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(out.contains(QFile::encodeName(dir.filePath("home/.config/quadscene/quadscene.ini"))),
             out.constData());
    QVERIFY2(!out.contains("relative/quadscene"), out.constData());
}

void TestEndToEndSettings::trackerKeyAndTheCommandLine_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("looks");          // for a tracker on USB, and says it missed it
    QTest::addColumn<QByteArrayList>("said"); // besides the missing tracker's reports

    const QByteArrayList nothing;
    QTest::newRow("tracker=none") << QByteArray("tracker=none\n") << QStringList() << false
                                  << nothing;
    QTest::newRow("--tracker usb over tracker=none")
        << QByteArray("tracker=none\n") << QStringList{"--tracker", "usb"} << true << nothing;
    QTest::newRow("--tracker none over tracker=usb")
        << QByteArray("tracker=usb\n") << QStringList{"--tracker", "none"} << false << nothing;
    QTest::newRow("a bad tracker= value")
        << QByteArray("tracker=off\n") << QStringList() << true
        << QByteArrayList{"quadscene: FILE: tracker=off is not usb, none or the path of a serial "
                          "device that is there; using usb"};
}

void TestEndToEndSettings::trackerKeyAndTheCommandLine() {
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(bool, looks);
    QFETCH(QByteArrayList, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("config/quadscene/quadscene.ini");
    EnvironmentVariable configVariable("XDG_CONFIG_HOME",
                                       QFile::encodeName(dir.filePath("config")));
    QVERIFY(writeFile(path, contents));

    Program program;
    QVERIFY(program.startAlone(arguments));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown(), "no window; " + program.err().left(500), kTimeoutMs);
    const QByteArray usb = "Error opening USB connection\nConectado";
    if (looks)
        QTRY_VERIFY_WITH_TIMEOUT(program.ticks() >= 20, kTimeoutMs);
    else
        QVERIFY2(program.changes(20), "the scene did not turn: no ticks");
    QVERIFY2(program.close(), "the program did not end when its window was closed");
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.out(), looks ? usb : QByteArray());
    for (QByteArray& line : said)
        line.replace("FILE", QFile::encodeName(path));
    QCOMPARE(saidBesidesTheTracker(program.err()), said);
    if (!looks)
        QCOMPARE(program.err(), QByteArray());
}

QTEST_MAIN(TestEndToEndSettings)
#include "tst_endtoend_settings.moc"
