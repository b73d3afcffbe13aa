// stylusscript.h - StylusScript: the stylus samples and faults that the emulated tracker serves,
// in the format quadscene's recorder writes.
//
// A script is a text file read line by line; '#' starts a comment, blank lines are skipped.
// load() takes regular files of any length: it reads the whole file once to check every line,
// keeping none of it, so that every error is found before replay starts; replay then reads it
// again a line at a time, in memory that does not depend on the file's length. A file changed
// in place during replay ends the replay at the first line that no longer reads (the error
// handler says where). Numbers are floats: a value too large for one is refused, a tiny one
// (subnormal, or rounding to 0) is taken as it is. A NaN keeps its sign and payload:
// "nan(0xP)" is the quiet NaN with payload P, "snan(0xP)" the signalling one (P from 1 to
// 0x3fffff, the bits below the quiet bit). A word longer than 255 bytes is never a number.
// Each record the tracker sends (one per "p" request, or one per interrupt read while it
// streams) consumes the next step:
//
//   A B C  E1 E2 E3  T1 T2 T3  BUTTON   one sample for one record: stylus position A B C
//                                       (record offsets 8, 12, 16), the triples E (20, 24, 28)
//                                       and T (32, 36, 40) as floats, BUTTON as an int (68)
//   hold N  <sample>                    the same sample for N records
//   ramp N  <sample>                    N records moving evenly from the previous sample to
//                                       this one (the last is exactly this one); every one of
//                                       them carries this sample's button
//   noreply [N]                         no record for the next N requests (default 1): the
//                                       reader times out
//   short N                             a reply of only the first N bytes (0..72) of the
//                                       record of the previous sample
//   unplug                              the device leaves the bus: no reply, and every later
//                                       transfer fails
//   unplug SECONDS                      the device leaves the bus and comes back SECONDS later
//                                       (decimals allowed, 0 included: it is removed and added
//                                       again at once); the next step serves the first record
//                                       after it is back. As the first step: the device is not
//                                       on the bus at the start and comes SECONDS later
//   loop                                start again at the first step (must be the last step)
//
// After the last step the last sample repeats for ever. Before the first sample, and without
// a script, the sample is the neutral one: stylus at the origin, E zero, T (-0.33333,
// -0.33333, 0.33333), button 0, which keeps the scene's pointing ray where it starts.
//
// Every line must end in a line break: a last line without one is taken for a file cut short.
//
// The writer below puts down what a program's reads delivered in this format, one step a line,
// so that a recorded session replays as a script.
#ifndef QUADSCENE_STYLUSSCRIPT_H
#define QUADSCENE_STYLUSSCRIPT_H

#include "trackerprotocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One record's fields: stylus position, the two triples and the button word.
using StylusSample = trackerprotocol::TrackerSample;

// What the tracker does for one request.
struct StylusReply {
    enum Kind { Record, None, Short, Unplug };
    Kind kind;
    StylusSample sample; // Record and Short
    int bytes;           // Short: how much of the record is sent
    int awayMs = -1;     // Unplug: milliseconds off the bus, or -1 for good
};

// Where the emulated tracker takes its samples from: a script, or a live stylus. next() is
// called on umockdev's worker thread.
class StylusSource {
public:
    virtual ~StylusSource() = default;
    virtual StylusReply next() = 0;
    // Every step has been served; what follows would only repeat the last sample.
    virtual bool finished() const { return false; }
    // The device starts off the bus; the first reply says for how long.
    virtual bool startsUnplugged() const { return false; }
};

class StylusScript : public StylusSource {
public:
    static const int kRecordSize = trackerprotocol::kRecordSize; // bytes in a full record

    StylusScript();

    static StylusSample neutral();

    StylusScript(const StylusScript&) = delete;
    StylusScript& operator=(const StylusScript&) = delete;
    ~StylusScript() override;

    // Replaces the steps with those of a file or a text; on error says "NAME:LINE: what".
    bool load(const std::string& path, std::string* error);
    bool parse(const std::string& text, const std::string& name, std::string* error);
    // Told "NAME:LINE: what" when a line read during replay no longer parses (the file was
    // changed since load); the replay then ends there. Called on the thread that calls next().
    void onLateError(std::function<void(const std::string&)> handler);

    StylusReply next() override;
    bool finished() const override;

    // The first step is a timed unplug: the device starts off the bus.
    bool startsUnplugged() const override;
    // Some step takes the device off the bus.
    bool unplugs() const;

    struct Step {
        enum Kind { Sample, Hold, Ramp, NoReply, Short, Unplug, Loop };
        Kind kind;
        StylusSample sample;
        int count;       // Hold/Ramp/NoReply: records; Short: bytes
        int awayMs = -1; // Unplug: milliseconds off the bus, -1 for good
    };
    class Lines; // reads a script a step at a time (stylusscript_lines.cpp)
    // A script file to read a step at a time, with the messages load() gives; null on error.
    static std::unique_ptr<Lines> openFile(const std::string& path, std::string* error);

private:
    bool check(std::unique_ptr<Lines> lines, std::string* error);
    void advance();

    std::unique_ptr<Lines> m_lines;
    std::function<void(const std::string&)> m_lateError;
    Step m_step;             // current step
    bool m_atEnd;            // no step is left
    bool m_startsUnplugged;  // the first step is a timed unplug
    bool m_unplugs;          // some step is an unplug
    int m_done;              // records already served by the current step
    StylusSample m_current;  // the last sample served
    StylusSample m_rampFrom; // where the current ramp started
};

// Lays out one record (trackerprotocol::encodeRecord).
void buildRecord(const StylusSample& sample, uint32_t sequence, uint8_t endpoint,
                 uint8_t record[StylusScript::kRecordSize]);

// The reply a read of n bytes delivered (n <= 0: nothing), as the script step that makes it.
StylusReply replyOfRead(const uint8_t* bytes, int n);

// Room for any line writeStep writes, its line end and a terminating zero included.
const int kStepLineSize = 192;

// Writes one step (a sample, "noreply", "short N" or "unplug") with its line end into out,
// which holds kStepLineSize bytes, and returns its length. Floats read back to the same bits,
// shortest first; NaNs keep their sign, payload and kind (quiet or signalling). Allocates
// nothing.
int writeStep(const StylusReply& reply, char* out);

#endif
