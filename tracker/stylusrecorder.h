// stylusrecorder.h - StylusRecorder: keeps what every tracker poll delivered as a stylus script,
// one step a tick, which the emulated tracker (trackeremu --script) replays.
#ifndef QUADSCENE_STYLUSRECORDER_H
#define QUADSCENE_STYLUSRECORDER_H

#include <atomic>
#include <chrono>
#include <string>

class StylusRecorder {
public:
    StylusRecorder() = default;
    ~StylusRecorder(); // writes out what is still buffered

    StylusRecorder(const StylusRecorder&) = delete;
    StylusRecorder& operator=(const StylusRecorder&) = delete;

    // Creates or empties the file; says why not in *why.
    bool open(const char* path, std::string* why);
    bool isOpen() const { return m_fd >= 0; }

    // One poll: its read delivered n bytes (n <= 0: nothing). A step is buffered; the buffer
    // goes to the file at most every kFlushInterval, or sooner when it fills.
    void delivered(const void* bytes, int n);
    // The tracker has left the bus: polls go nowhere until it is back. Its return is kept as
    // "unplug SECONDS", with the time it was away; an end while it is away as "unplug".
    void unplugged();
    void back();
    void flush();

    // Safe inside a signal handler: nothing delivered from now on is kept, so that the
    // recording ends where the stop was asked for.
    void cutNow() noexcept { m_cut.store(true); }

    static constexpr std::chrono::milliseconds kFlushInterval{250};
    static const int kBufferSize = 64 * 1024;
    // Writing starts at this fill even before the interval is up.
    static const int kFlushFill = 48 * 1024;

private:
    void append(const char* text, int length);
    void flushIfDue();

    int m_fd = -1;
    std::string m_path;                                // for the message of a failed write
    char m_buffer[kBufferSize];                        // steps not yet written
    int m_used = 0;                                    // bytes of m_buffer in use
    std::chrono::steady_clock::time_point m_lastFlush; // when the buffer last went out
    std::atomic<bool> m_cut{false};                    // a stop was asked for
    bool m_away = false;                               // the tracker is off the bus
    std::chrono::steady_clock::time_point m_awaySince; // when it left
    static_assert(std::atomic<bool>::is_always_lock_free, "cutNow must be signal-safe");
};

#endif
