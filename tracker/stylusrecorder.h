// stylusrecorder.h - StylusRecorder: keeps what every tracker poll delivered as a stylus script,
// one step a tick, which the emulated tracker (trackeremu --script) replays.
#ifndef QUADSCENE_STYLUSRECORDER_H
#define QUADSCENE_STYLUSRECORDER_H

#include "stylusscript.h"

#include <atomic>
#include <chrono>
#include <string>

//
// The file only ever ends on a whole line: lines go out whole with write(2), and a write that
// fails part-way is cut back to the last line end. A failed write stops the recording with one
// message; failed() then tells the program that its recording is incomplete.
//
// A pipe, FIFO or device is written without blocking, so that a reader that stops reading never
// holds up the tick: what it has not taken yet waits in the buffer for the next flush, and only
// a reader that leaves the buffer full stops the recording.
class StylusRecorder {
public:
    StylusRecorder() = default;
    ~StylusRecorder(); // finishes the recording

    StylusRecorder(const StylusRecorder&) = delete;
    StylusRecorder& operator=(const StylusRecorder&) = delete;

    // Locks the file against a second recorder, empties it if it is a regular file (an existing
    // file, or a symlink's target, is replaced) and writes the header; says why not in *why.
    // A FIFO that no program reads is refused rather than waited for.
    bool open(const char* path, std::string* why);
    bool isOpen() const { return m_fd >= 0; }
    // A write failed after open: what the file holds is whole, but the session goes on past it.
    bool failed() const { return m_failed; }

    // One poll: its read delivered n bytes (n <= 0: nothing). A step is buffered; the buffer
    // goes to the file at most every kFlushInterval, or sooner when it fills.
    void delivered(const void* bytes, int n);
    // The tracker has left the bus: polls go nowhere until it is back. Its return is kept as
    // "unplug SECONDS", with the time it was away; an end while it is away as "unplug".
    void unplugged();
    // The tracker was not there when the program started.
    void absentFromTheStart();
    // `at`: when it came back, as near as the watch can tell.
    void back(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
    void flush();
    // Ends the recording: an end while the tracker is away is kept as "unplug"; the rest of the
    // buffer is written and the file closed. A slow reader gets up to kFinishWait for the rest.
    void finish();

    // Safe inside a signal handler: nothing delivered from now on is kept, so that the
    // recording ends where the stop was asked for.
    void cutNow() noexcept { m_cut.store(true); }
    // Safe inside a signal handler, for a program about to end at once: writes the whole lines
    // still buffered, unless a write is under way (which then owns them).
    void writeOutNow() noexcept;

    static constexpr std::chrono::milliseconds kFlushInterval{250};
    static const int kBufferSize = 64 * 1024;
    // Writing starts at this fill even before the interval is up.
    static const int kFlushFill = 48 * 1024;
    static constexpr std::chrono::milliseconds kFinishWait{1000};

private:
    void appendStep(const StylusReply& step);
    void flushIfDue();
    // Writes as much of m_buffer's first `used` bytes as the file takes now and returns how
    // much that was; short of `used`, errno says why (EAGAIN: a reader that is behind; 0:
    // nothing written).
    int writeLines(int used) noexcept;
    // Waits until kFinishWait is up for a reader that is behind to take the rest.
    void waitForReader();
    void fail(const char* reason);

    int m_fd = -1;
    std::string m_path;                                // for the message of a failed write
    bool m_regular = false;                            // a regular file, which can be cut back
                                                       // and never makes a write wait
    long long m_fileBytes = 0;                         // whole lines written so far
    bool m_failed = false;                             // a write failed; the recording stopped
    char m_buffer[kBufferSize];                        // whole lines not yet written
    std::atomic<int> m_used{0};                        // bytes of m_buffer in use
    std::atomic<bool> m_writing{false};                // a write of the buffer is under way
    std::chrono::steady_clock::time_point m_lastFlush; // when the buffer last went out
    std::atomic<bool> m_cut{false};                    // a stop was asked for
    bool m_away = false;                               // the tracker is off the bus
    std::chrono::steady_clock::time_point m_awaySince; // when it left
    static_assert(std::atomic<bool>::is_always_lock_free, "cutNow must be signal-safe");
    static_assert(std::atomic<int>::is_always_lock_free, "writeOutNow must be signal-safe");
};

#endif
