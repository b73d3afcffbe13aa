// serialtracker.h - SerialTracker: the motion tracker on a serial line, emulated on a
// pseudo-terminal. A symbolic link names the terminal's slave side, which the program opens as
// its serial device; the tracker plays the other side.
//
// Commands are framed as trackerprotocol.h says for a serial line. A poll is answered from the
// stylus source, as the USB device answers it, and the reply goes out at the pace of the line
// speed the program set on the terminal (10 bits a byte): a pseudo-terminal itself carries
// bytes at once. Every command byte is appended to the log as it arrives. An unplug closes the
// terminal, which the program sees hang up, and removes the link; a timed one makes a new
// terminal and link when the time is up. Streaming ('C') is not emulated here.
#ifndef QUADSCENE_SERIALTRACKER_H
#define QUADSCENE_SERIALTRACKER_H

#include "tracker/stylusscript.h"

#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>

class SerialTracker {
public:
    struct Config {
        std::string linkPath; // the symbolic link the program opens
        std::string logPath;  // empty: no log
        int nodeMode = -1;    // permission bits of the terminal; -1: as the system makes it
        // When set, called once at the first request after the source has finished; that
        // request and every later one go unanswered.
        std::function<void()> sourceFinished;
    };

    // The source must outlive the tracker. Runs on the thread's default GLib main context.
    SerialTracker(const Config& config, StylusSource& source);
    ~SerialTracker();

    SerialTracker(const SerialTracker&) = delete;
    SerialTracker& operator=(const SerialTracker&) = delete;

    // Makes the terminal and the link; on failure says why and leaves nothing behind.
    bool start(std::string* error);
    void stop();

private:
    static const int kMaxCommand = 128; // longer commands are cut there
    static const int kMaxPending = 8 * trackerprotocol::kRecordSize; // replies not yet sent

    bool plugIn(std::string* error);
    void unplug(int awayMs);
    void closeTerminal();
    void command(const char* bytes, int length);
    void poll();
    void startSending();
    int bitsPerSecond() const;
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
    static gboolean onPace(gpointer self);
    static gboolean onReturn(gpointer self);

    Config m_config;
    StylusSource& m_source;
    bool m_sourceEnded = false; // the source has finished and sourceFinished was called
    int m_master = -1;          // the tracker's side of the terminal
    int m_slave = -1;           // held open, so that the master does not hang up between opens
    int m_logFd = -1;
    guint m_readSource = 0;      // watches the master for commands
    guint m_paceSource = 0;      // sends what is due while a reply goes out
    guint m_returnSource = 0;    // brings the terminal back after a timed unplug
    char m_command[kMaxCommand]; // the command coming in
    int m_commandLength = 0;
    bool m_inCommand = false;   // a command longer than one byte has begun
    uint8_t m_out[kMaxPending]; // replies not yet on the line
    int m_outLength = 0;
    int m_outSent = 0;        // of m_out, already written
    gint64 m_sendStartUs = 0; // when the bytes in m_out began to go out
    uint32_t m_sequence = 0;
};

#endif
