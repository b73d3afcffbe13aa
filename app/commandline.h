// commandline.h - CommandLine: quadscene's own options, and Qt's, read before any display is
// opened.
#ifndef QUADSCENE_COMMANDLINE_H
#define QUADSCENE_COMMANDLINE_H

#include "stereosettings.h"
#include "tracker/stylusfilter.h"
#include "tracker/trackerseat.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

class CommandLine {
public:
    CommandLine();

    // Reads the arguments. Returns -1 when the program is to go on; otherwise the exit code to
    // end with at once, after --help, --version or a bad argument has been answered.
    int parse(int argc, char** argv);

    // Where Qt will draw: its platform plugin and display, as the arguments and environment say.
    QString platformName() const;
    // A platform is named, by -platform (even an empty one) or QT_QPA_PLATFORM; else Qt's own.
    bool platformNamed() const;
    QString displayName() const;

    // Whether to record the stylus session, and into which file: the bytes as given, which
    // need not be text in the locale's encoding.
    bool recordsStylus() const;
    QByteArray stylusRecording() const { return m_recordingPath; }
    // Qt's -platformpluginpath, or empty.
    QString platformPluginPath() const;

    // Where the stereo images go; quad-buffer unless --stereo-mode says otherwise.
    StereoMode stereoMode() const { return m_stereoModeValue; }
    // Puts the stereo options the line gives over *settings (from the settings file).
    void applyTo(StereoSettings* settings) const;

    // Where the tracker is plugged in; USB unless --tracker names a serial device or none.
    const TrackerSeat& trackerSeat() const { return m_trackerSeat; }
    // Puts --tracker (and --baud) over *seat (from the settings file); a serial device named
    // without --baud keeps the file's speed.
    void applyTo(TrackerSeat* seat) const;
    // Puts --filter and its numbers over *filter (from the settings file).
    void applyTo(StylusFilterSettings* filter) const;

    // --full-screen: the scene view alone over the whole monitor from the start.
    bool fullScreen() const;
    // --screen: the monitor to open on, by name or number; empty when not given.
    bool screenNamed() const;
    QString screenName() const;

    // Answers a bad argument found after parse() as parse() answers one: "quadscene: <error>"
    // and the help on standard error. Returns the exit code, 2. No application object may exist.
    int refuse(const QString& error, int argc, char** argv);

private:
    void printHelp(FILE* out, int argc, char** argv);
    // Reads the filter's numbers that are given; the first that is refused, or -1.
    int badFilterNumber();

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_recordStylus;
    QCommandLineOption m_platform; // Qt's -platform
    QCommandLineOption m_display;  // Qt's -display
    QCommandLineOption m_stereo;
    QCommandLineOption m_stereoMode;
    StereoMode m_stereoModeValue = StereoMode::QuadBuffer;
    QCommandLineOption m_swapEyes;
    QCommandLineOption m_eyeSeparation;
    QCommandLineOption m_zeroParallax;
    StereoSettings m_given; // the stereo options' values, read as the settings file's are
    QCommandLineOption m_tracker;
    QCommandLineOption m_baud;
    TrackerSeat m_trackerSeat;
    QCommandLineOption m_filter;
    QCommandLineOption m_filterNumbers[3]; // in the order of kFilterNumbers
    StylusFilterSettings m_filterValue;    // what the filter options given say
    QCommandLineOption m_fullScreen;
    QCommandLineOption m_screen;
    QByteArray m_recordingPath; // --record-stylus, byte for byte
};

// DisplayCheck - whether the X display that Qt is about to open answers. It holds its own
// connection until released: an X server with no client left may reset itself, and refuse
// Qt's connection while it does.
class DisplayCheck {
public:
    DisplayCheck() = default;
    ~DisplayCheck() { release(); }
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Says why not in *why.
    bool open(const CommandLine& commandLine, QString* why);
    void release();

private:
    struct xcb_connection_t* m_connection = nullptr;
};

#endif
