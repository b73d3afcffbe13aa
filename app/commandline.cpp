/*
 * Turns the arguments and environment into option values, and tests whether an X display answers.
 * parse() runs the Qt parser, answers help and version, then walks a chain of checks where the
 * first failure sets the message; several checks also store the value they accept. Paths and the
 * tracker device are read again from argv as bytes, because decoding may lose some. After parse()
 * has returned -1, the applyTo() overloads lay the options given over settings already loaded, and
 * DisplayCheck uses the platform and display names to decide whether to connect.
 */
#include "commandline.h"
#include "filteroptions.h"
#include "platforms.h"
#include "trackeroptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <xcb/xcb.h>

namespace {

// Qt reads these itself when the application object is made; they must not count as unknown.
const char* const kQtValueOptions[] = {"style",
                                       "stylesheet",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "session",
                                       "qwindowgeometry",
                                       "qwindowicon",
                                       "qwindowtitle",
                                       "geometry",
                                       "title",
                                       "icon",
                                       "name",
                                       "visual",
                                       "qmljsdebugger"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb",
                                      "dograb",  "sync",        "testability"};

// A style sheet larger than this is refused (they are a few kilobytes).
const off_t kMaxStyleSheetBytes = 16 << 20;

// The only ones Qt also takes as -name=value; the rest it reads as two words.
const char* const kQtJoinedOptions[] = {"style", "stylesheet", "qmljsdebugger"};

// A Qt option given as -name=value that Qt itself would not read, or an empty string.
QString unreadByQt(const QStringList& arguments) {
    for (const QString& argument : arguments.mid(1)) {
        if (argument == "--")
            break;
        if (!argument.startsWith('-') || !argument.contains('='))
            continue;
        // Cut at the first '=': -title=a=b gives the word -title, which keeps its dash for the
        // message.
        const QString word = argument.section('=', 0, 0);
        QString name = word;
        while (name.startsWith('-'))
            name.remove(0, 1);
        const auto is = [&name](const char* option) { return name == option; };
        // platform and display are named here because they have their own members and are not in
        // kQtValueOptions. -title=x is returned as -title; -style=fusion is in both tables, so it
        // passes.
        if (name == "platform" || name == "display" ||
            (std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions), is) &&
             std::none_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions), is)))
            return word;
    }
    return QString();
}

// The value of the last `option` (a word and its value, or word=value), byte for byte.
QByteArray rawValue(int argc, char** argv, const char* option) {
    // Stays empty when the option is not given; a later use overwrites an earlier one.
    QByteArray value;
    for (int i = 1; i < argc; ++i) {
        QByteArray word = argv[i];
        if (word == "--")
            break;
        if (!word.startsWith('-'))
            continue;
        word.remove(0, word.startsWith("--") ? 2 : 1);
        // Just the first '=' divides, so --record-stylus=a=b yields the value a=b.
        const int equals = word.indexOf('=');
        const QByteArray name = equals < 0 ? word : word.left(equals);
        if (equals >= 0) {
            if (name == option)
                value = word.mid(equals + 1);
            continue;
        }
        // Skips the value of every option that takes one, which may itself begin with '-'.
        const auto is = [&name](const char* o) { return name == o; };
        // Must list each option the constructor gives a value. In "--screen --tracker x" the word
        // --tracker is the screen's name; without the skip, x would be taken for the tracker.
        const bool takesValue =
            name == "record-stylus" || name == "platform" || name == "display" ||
            name == "stereo-mode" || name == "tracker" || name == "baud" ||
            name == "eye-separation" || name == "zero-parallax" || name == "screen" ||
            name == kFilterKey ||
            std::any_of(std::begin(kFilterNumbers), std::end(kFilterNumbers),
                        [&name](const FilterNumber& n) { return name == n.name; }) ||
            std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions), is);
        if (takesValue && i + 1 < argc) {
            if (name == option)
                value = argv[i + 1];
            ++i;
        }
    }
    return value;
}

// Which of the program's own outputs `path` is (links followed), or nullptr. /dev/null may be
// both: nothing in it is emptied, and nothing shows mixed.
const char* ownOutputAt(const char* path) {
    struct stat target;
    if (stat(path, &target) != 0)
        return nullptr;
    // Told by device number rather than by name, so another node for the same device counts too.
    if (S_ISCHR(target.st_mode) && target.st_rdev == makedev(1, 3))
        return nullptr;
    // Standard output is tried first, so it is the one named when both go to the same file.
    for (int fd : {1, 2}) {
        struct stat out;
        // A closed descriptor makes fstat() fail and is passed over. Types must agree first, since
        // devices and files are compared by different fields.
        if (fstat(fd, &out) != 0 || (target.st_mode & S_IFMT) != (out.st_mode & S_IFMT))
            continue;
        // Two nodes with different inodes can stand for one device, so devices are compared by
        // st_rdev; files and pipes are one when device and inode both match.
        const bool same = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)
                              ? target.st_rdev == out.st_rdev
                              : target.st_dev == out.st_dev && target.st_ino == out.st_ino;
        if (same)
            return fd == 1 ? "standard output, which carries the carry lines"
                           : "standard error, which carries the program's messages";
    }
    return nullptr;
}

// Qt reads a style sheet whole into memory, and aborts when it cannot: a device or a huge file
// is refused before. A file that is not there is Qt's to report.
const char* unreadableStyleSheet(const QByteArray& path) {
    struct stat st;
    if (path.isEmpty() || stat(path.constData(), &st) != 0)
        return nullptr;
    // stat() follows links, so a link to a regular file passes while a directory or pipe does not.
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    // 16 << 20 is 16777216 bytes; a file of just that size still passes.
    if (st.st_size > kMaxStyleSheetBytes)
        return "it is larger than 16 MiB";
    return nullptr;
}

QString stereoModeList() {
    QStringList names;
    for (const char* name : kStereoModeNames)
        names << name;
    return names.join(", ");
}

// Reads a depth option's value as the settings file's key is read; what it refuses, in words.
QString badDepth(const QCommandLineParser& parser, const QCommandLineOption& option, StereoKey key,
                 StereoSettings* settings) {
    // An option not given is not read and leaves *settings alone. An accepted value is stored by
    // readKey() here, so this check is also what fills m_given.
    if (!parser.isSet(option) || readKey(key, parser.value(option), settings))
        return QString();
    return QString("--%1 takes %2, not '%3'.")
        .arg(keyName(key), keyWants(key), parser.value(option));
}

// Works on its own copy. A hidden option is still parsed, so using it is no error.
QCommandLineOption hidden(QCommandLineOption option) {
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

} // namespace

// Members are initialised in the order the class declares them. The defaults of stereo-mode and
// filter are what value() returns for an option not on the line, so parse() checks them without
// asking isSet(); each default must itself be accepted.
CommandLine::CommandLine()
    : m_help(QStringList{"h", "help"}, "Show this help and exit."),
      m_version(QStringList{"v", "version"}, "Show the version and exit."),
      m_recordStylus("record-stylus",
                     "Record what the tracker sends into <file>, one line a tick. "
                     "quadscene-trackeremu --script <file> -- quadscene replays it. An existing "
                     "file (or a symlink's target) is replaced. A file that cannot be written "
                     "ends the program at start-up with status 1; a write that fails later "
                     "stops the recording, and the program then exits with status 3.",
                     "file"),
      m_platform(hidden(QCommandLineOption("platform", "Qt platform plugin.", "name"))),
      m_display(hidden(QCommandLineOption("display", "X display.", "name"))),
      m_stereo(keyName(StereoKey::Stereo),
               "Start with stereo on, as if the stereo button had been pressed first."),
      m_stereoMode("stereo-mode",
                   "Where the two stereo images go: quad-buffer (a stereo display; the default), "
                   "anaglyph (red-cyan glasses), side-by-side (the left and right halves of "
                   "the view, squeezed, for 3-D TVs and projectors), row-interleaved or "
                   "column-interleaved (passive polarised monitors), checkerboard (DLP "
                   "projectors), over-under (top and bottom halves, squeezed) or "
                   "side-by-side-full (each half at its own aspect, for two projectors).",
                   "mode", "quad-buffer"),
      m_swapEyes("swap-eyes", "Show each eye's image where the other eye's goes."),
      m_eyeSeparation("eye-separation",
                      "Distance between the eyes, " + depthRangeText(kEyeSeparation) +
                          " (default " + keyDefault(StereoKey::EyeSeparation) + ").",
                      "distance"),
      m_zeroParallax("zero-parallax",
                     "Distance from the eyes at which the two images meet, " +
                         depthRangeText(kZeroParallax) + " (default " +
                         keyDefault(StereoKey::ZeroParallax) + ").",
                     "distance"),
      m_tracker("tracker", trackerOptionHelp(), "device", "usb"),
      m_baud("baud", baudOptionHelp(), "speed", QString::number(kDefaultSerialSpeed)),
      m_filter(kFilterKey, filterOptionHelp(), "filter", kStylusFilterNames[0]),
      m_filterNumbers{
          {kFilterNumbers[0].name, filterNumberHelp(kFilterNumbers[0]), "hz"},
          {kFilterNumbers[1].name, filterNumberHelp(kFilterNumbers[1]), "beta"},
          {kFilterNumbers[2].name, filterNumberHelp(kFilterNumbers[2]), "hz"},
      },
      m_fullScreen("full-screen",
                   "Start with the scene view alone over the whole monitor, without the camera "
                   "panel; the stereo images split the whole screen. F11 in the view switches "
                   "full screen off and on."),
      m_screen("screen",
               "Open the window (and full screen) on this monitor: its name as the X server "
               "gives it (such as HDMI-1; xrandr --listmonitors lists them) or its number, 0 "
               "first. An unknown one is refused with a line that lists the monitors there "
               "are.",
               "name|number") {
    // Qt's options are single-dash words (-platform, -style); read them as such.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.setApplicationDescription(
        "Shows a quadcopter in a walled world with two box obstacles, beside a camera panel.\n"
        "Fly it with the keyboard; point at it, grab it and carry it with the stylus of a motion\n"
        "tracker on USB or on a serial line. Qt's own options (-platform, -display, -style, ...)\n"
        "are accepted too.\n"
        "The stereo, tracker and filter options can be kept in " +
        stereoSettingsPath() +
        ",\n"
        "one a line with the long option's name as key (stereo=true, stereo-mode=anaglyph,\n"
        "swap-eyes=true, eye-separation=3.5, tracker=none); options on the command line win\n"
        "over it.\n"
        "Keys in the scene view while it runs: F2 stereo on or off, F3 and Shift+F3 the next and\n"
        "the previous stereo mode, F4 swap the eyes, F5 and F6 eye separation -0.5 and +0.5,\n"
        "F7 and F8 zero parallax -5 and +5; Ctrl+S keeps these stereo settings in that file.");
    // The help lists options in the order they are added. -h and -v are plain options here, so the
    // parser does not act on them and parse() answers them.
    m_parser.addOption(m_help);
    m_parser.addOption(m_version);
    m_parser.addOption(m_recordStylus);
    m_parser.addOption(m_platform);
    m_parser.addOption(m_display);
    m_parser.addOption(m_stereo);
    m_parser.addOption(m_stereoMode);
    m_parser.addOption(m_swapEyes);
    m_parser.addOption(m_eyeSeparation);
    m_parser.addOption(m_zeroParallax);
    m_parser.addOption(m_tracker);
    m_parser.addOption(m_baud);
    m_parser.addOption(m_filter);
    // Index i here is index i of kFilterNumbers, which badFilterNumber() and applyTo() rely on.
    for (const QCommandLineOption& option : m_filterNumbers)
        m_parser.addOption(option);
    m_parser.addOption(m_fullScreen);
    m_parser.addOption(m_screen);
    // Adding them makes the parser accept them and take their value word. A name already added
    // above would be refused, so the table must not repeat one.
    for (const char* name : kQtValueOptions)
        m_parser.addOption(hidden(QCommandLineOption(name, "Qt option.", "value")));
    for (const char* name : kQtFlagOptions)
        m_parser.addOption(hidden(QCommandLineOption(name, "Qt option.")));
}

// With a result other than -1 the members may be only partly filled, so they are not to be used
// then.
int CommandLine::parse(int argc, char** argv) {
    QStringList arguments;
    // Bytes that are not valid in the locale's encoding are lost here; rawValue() goes back to
    // argv for the values where they matter.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse(), unlike process(), does not exit on an error and needs no application object. Its
    // result is held back until help and version have been looked at.
    const bool parsed = m_parser.parse(arguments);

    // Asking for help or the version is answered whatever else the line holds.
    if (m_parser.isSet(m_help)) {
        printHelp(stdout, argc, argv);
        return 0;
    }
    if (m_parser.isSet(m_version)) {
        std::printf("quadscene %s\n", QUADSCENE_VERSION);
        return 0;
    }
    // The first check that fails sets the message and the rest are not run, so --filter median
    // --filter-beta 200 complains of the filter alone. The last branch reads the tracker and is
    // handed the error too; it takes raw bytes just when --tracker is given, since rawValue()
    // would otherwise give an empty word instead of the default usb.
    QString error;
    // Asked before the parser's own verdict, because the parser accepts -title=x and would raise
    // no error for it.
    const QString joined = unreadByQt(arguments);
    if (!joined.isEmpty())
        error = QString("Qt's option '%1' takes its value as the next argument.").arg(joined);
    else if (!parsed)
        error = m_parser.errorText();
    else if (!m_parser.positionalArguments().isEmpty())
        error = QString("unexpected argument '%1'.").arg(m_parser.positionalArguments().first());
    else if (!parseStereoMode(m_parser.value(m_stereoMode), &m_stereoModeValue))
        error = QString("unknown stereo mode '%1'; the modes are %2.")
                    .arg(m_parser.value(m_stereoMode), stereoModeList());
    else if (const QString depth =
                 badDepth(m_parser, m_eyeSeparation, StereoKey::EyeSeparation, &m_given);
             !depth.isEmpty())
        error = depth;
    else if (const QString depth =
                 badDepth(m_parser, m_zeroParallax, StereoKey::ZeroParallax, &m_given);
             !depth.isEmpty())
        error = depth;
    else if (!parseFilterKind(m_parser.value(m_filter), &m_filterValue.kind))
        error = QString("unknown filter '%1'; the filters are %2.")
                    .arg(m_parser.value(m_filter), filterKindList("and"));
    else if (const int bad = badFilterNumber(); bad >= 0)
        error = QString("--%1 takes a number %2, not '%3'.")
                    .arg(kFilterNumbers[bad].name, filterRangeText(kFilterNumbers[bad]),
                         m_parser.value(m_filterNumbers[bad]));
    else if (m_parser.isSet(m_screen) && m_parser.value(m_screen).isEmpty())
        error = "--screen takes a monitor's name or number, not an empty word.";
    else
        parseTrackerSeat(m_parser.isSet(m_tracker) ? rawValue(argc, argv, "tracker")
                                                   : m_parser.value(m_tracker).toLocal8Bit(),
                         m_parser.isSet(m_baud), m_parser.value(m_baud), &m_trackerSeat, &error);
    // A recording of no tracker would hold nothing a replay could use.
    if (error.isEmpty() && recordsStylus() && m_trackerSeat.none)
        error = "--record-stylus keeps what the tracker sends, and --tracker none looks for no "
                "tracker; leave out one of the two.";
    if (error.isEmpty() && recordsStylus()) {
        m_recordingPath = rawValue(argc, argv, "record-stylus");
        // Just the bare word is refused; ./- still names a file called -.
        if (m_recordingPath == "-") {
            std::fputs("quadscene: --record-stylus - is refused: standard output carries the "
                       "carry lines; name a file\n",
                       stderr);
            // Returns without the help text that refuse() would add, as do the two refusals below.
            return 2;
        }
        // Checked before the recording empties it.
        if (const char* output = ownOutputAt(m_recordingPath.constData())) {
            std::fprintf(stderr,
                         "quadscene: --record-stylus %s is refused: it is %s; name another "
                         "file\n",
                         m_recordingPath.constData(), output);
            return 2;
        }
    }
    if (error.isEmpty()) {
        // rawValue() finds both -stylesheet file and -stylesheet=file. It comes back empty when
        // the option is absent, and then nothing is refused.
        const QByteArray styleSheet = rawValue(argc, argv, "stylesheet");
        if (const char* why = unreadableStyleSheet(styleSheet)) {
            std::fprintf(stderr, "quadscene: -stylesheet %s is refused: %s\n",
                         styleSheet.constData(), why);
            return 2;
        }
    }
    if (!error.isEmpty())
        return refuse(error, argc, argv);
    return -1;
}

// Error and help both go to standard error, so standard output carries the help only when it was
// asked for.
int CommandLine::refuse(const QString& error, int argc, char** argv) {
    std::fprintf(stderr, "quadscene: %s\n", qPrintable(error));
    printHelp(stderr, argc, argv);
    return 2;
}

void CommandLine::printHelp(FILE* out, int argc, char** argv) {
    // The help text names the program from an application object; one without a display does.
    QCoreApplication::setApplicationName("quadscene");
    QCoreApplication::setApplicationVersion(QUADSCENE_VERSION);
    // Lives until this function returns. Qt allows one application object at a time, so this must
    // not run while another exists.
    QCoreApplication app(argc, argv);
    std::fputs(qPrintable(m_parser.helpText()), out);
}

// stereo and swap-eyes are flags without an off form: they can turn a setting on, but cannot undo
// a true that was loaded from the file.
void CommandLine::applyTo(StereoSettings* settings) const {
    if (m_parser.isSet(m_stereo))
        settings->stereo = true;
    // Needs the isSet() test: m_stereoModeValue holds quad-buffer when the option is absent and
    // would overwrite the file's mode.
    if (m_parser.isSet(m_stereoMode))
        settings->mode = m_stereoModeValue;
    if (m_parser.isSet(m_swapEyes))
        settings->swapEyes = true;
    if (m_parser.isSet(m_eyeSeparation))
        settings->eyeSeparation = m_given.eyeSeparation;
    if (m_parser.isSet(m_zeroParallax))
        settings->zeroParallax = m_given.zeroParallax;
}

void CommandLine::applyTo(TrackerSeat* seat) const {
    // Without --tracker the seat stays as it was, even if --baud is given.
    if (!m_parser.isSet(m_tracker))
        return;
    // Saved first because the next assignment replaces the whole seat. With 19200 in the file,
    // --tracker /dev/ttyS0 alone keeps 19200; with --baud too, the speed parse() read stands.
    const int fileSpeed = seat->baud;
    *seat = m_trackerSeat;
    if (!m_parser.isSet(m_baud))
        seat->baud = fileSpeed;
}

// Also stores: each number accepted on the way goes into m_filterValue for applyTo(). The result
// is an index into kFilterNumbers: --filter-beta 200 is above the maximum of 100, so it returns 1
// and parse() prints "--filter-beta takes a number from 0 to 100, not '200'."
int CommandLine::badFilterNumber() {
    for (int i = 0; i < int(std::size(kFilterNumbers)); ++i)
        if (m_parser.isSet(m_filterNumbers[i]) &&
            !parseFilterNumber(m_parser.value(m_filterNumbers[i]), kFilterNumbers[i],
                               &m_filterValue))
            return i;
    return -1;
}

void CommandLine::applyTo(StylusFilterSettings* filter) const {
    // Kind and numbers are laid over separately: --filter-beta alone changes that number and
    // leaves the file's filter as it is.
    if (m_parser.isSet(m_filter))
        filter->kind = m_filterValue.kind;
    for (int i = 0; i < int(std::size(kFilterNumbers)); ++i)
        if (m_parser.isSet(m_filterNumbers[i]))
            filter->*kFilterNumbers[i].field = m_filterValue.*kFilterNumbers[i].field;
}

bool CommandLine::fullScreen() const {
    return m_parser.isSet(m_fullScreen);
}

bool CommandLine::screenNamed() const {
    return m_parser.isSet(m_screen);
}

QString CommandLine::screenName() const {
    return m_parser.value(m_screen);
}

QString CommandLine::platformName() const {
    // The option wins over the environment even when its value is empty, so -platform "" hides
    // QT_QPA_PLATFORM.
    if (m_parser.isSet(m_platform))
        return m_parser.value(m_platform);
    return QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
}

bool CommandLine::platformNamed() const {
    // An empty variable counts as not set, unlike an empty -platform.
    return m_parser.isSet(m_platform) || !qgetenv("QT_QPA_PLATFORM").isEmpty();
}

bool CommandLine::recordsStylus() const {
    return m_parser.isSet(m_recordStylus);
}

QString CommandLine::platformPluginPath() const {
    // Looked up by name, as the constructor adds it from kQtValueOptions and keeps no member for
    // it.
    return m_parser.value("platformpluginpath");
}

QString CommandLine::displayName() const {
    if (m_parser.isSet(m_display))
        return m_parser.value(m_display);
    return QString::fromLocal8Bit(qgetenv("DISPLAY"));
}

// True means either that the display answered and the connection is held, or that the platform
// needs no check; *why is written on failure only.
bool DisplayCheck::open(const CommandLine& commandLine, QString* why) {
    // Only the X11 plugin needs a display; the others answer for themselves. Of a list, Qt
    // tries the first that is there first.
    const QString named = commandLine.platformName();
    // Options after a colon are cut off, so xcb:name gives xcb. A list such as wayland;xcb is
    // settled from the plugins available, with -platformpluginpath taken into account.
    const QString platform =
        named.contains(';')
            ? firstAvailablePlatform(named, availablePlatforms(commandLine.platformPluginPath()))
            : named.section(':', 0, 0);
    // An empty name falls through and is checked as if it were xcb.
    if (!platform.isEmpty() && platform != "xcb")
        return true;
    const QString display = commandLine.displayName();
    if (display.isEmpty()) {
        *why = "cannot open display: DISPLAY is not set (start quadscene in a graphical session, "
               "or name one with -display)";
        return false;
    }
    // Drops the connection of an earlier call, which the assignment would otherwise leak.
    release();
    // On failure xcb_connect() returns a connection in an error state, not null, so the error has
    // to be asked for. The null argument says the screen number is not wanted.
    m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(m_connection) == 0)
        return true;
    // A failed connection object has to be freed with xcb_disconnect() as well.
    release();
    *why = QString("cannot open display '%1' (is the X server running, and may this user "
                   "connect to it?)")
               .arg(display);
    return false;
}

// May be called repeatedly, and the destructor calls it again; the null pointer marks that nothing
// is held.
void DisplayCheck::release() {
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}
