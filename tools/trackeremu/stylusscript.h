// stylusscript.h - StylusScript: the stylus samples and faults that the emulated tracker serves.
//
// A script is a text file read line by line; '#' starts a comment, blank lines are skipped.
// load() takes regular files of at most 1 MiB only. Numbers are floats: a value too large for
// one is refused, a tiny one (subnormal, or rounding to 0) is taken as it is.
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
//   loop                                start again at the first step (must be the last step)
//
// After the last step the last sample repeats for ever. Before the first sample, and without
// a script, the sample is the neutral one: stylus at the origin, E zero, T (-0.33333,
// -0.33333, 0.33333), button 0, which keeps the scene's pointing ray where it starts.
#ifndef QUADSCENE_STYLUSSCRIPT_H
#define QUADSCENE_STYLUSSCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

struct StylusSample {
    float pos[3];   // stylus position, record offsets 8, 12, 16
    float euler[3]; // record offsets 20, 24, 28
    float tip[3];   // record offsets 32, 36, 40
    int32_t button; // record offset 68
};

// What the tracker does for one request.
struct StylusReply {
    enum Kind { Record, None, Short, Unplug };
    Kind kind;
    StylusSample sample; // Record and Short
    int bytes;           // Short: how much of the record is sent
};

class StylusScript {
public:
    static const int kRecordSize = 72; // bytes in a full record

    StylusScript();

    static StylusSample neutral();

    // Replaces the steps with those of a file or a text; on error says "NAME:LINE: what".
    bool load(const std::string& path, std::string* error);
    bool parse(const std::string& text, const std::string& name, std::string* error);

    StylusReply next();

private:
    struct Step {
        enum Kind { Sample, Hold, Ramp, NoReply, Short, Unplug, Loop };
        Kind kind;
        StylusSample sample;
        int count; // Hold/Ramp/NoReply: records; Short: bytes
    };

    void advance();

    std::vector<Step> m_steps;
    size_t m_index;          // current step
    int m_done;              // records already served by the current step
    StylusSample m_current;  // the last sample served
    StylusSample m_rampFrom; // where the current ramp started
};

// Lays out one record: sequence number (uint32, offset 0), the endpoint that carries it
// (offset 4), the sample's fields at their offsets, zeros elsewhere; little-endian.
void buildRecord(const StylusSample& sample, uint32_t sequence, uint8_t endpoint,
                 uint8_t record[StylusScript::kRecordSize]);

#endif
