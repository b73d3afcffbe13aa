// recordingwalk.h - RecordingWalk: goes through a stylus recording in time order for its picture,
// a step at a time, so that neither a long hold nor a long file costs memory.
//
// Time is the replay's: every record, time-out and short reply takes one tick of kTickMs, and a
// timed unplug takes its tick and then the time the tracker was away. A hold or a ramp is not
// served record by record: its positions are given only at records whose number is a multiple
// of the stride (a ramp's exactly as replay computes them), which bounds what a picture of any
// length has to draw. Everything else (button changes, time-outs, short replies, unplugs) is
// given exactly. The walk stops at a 'loop', so a looping script is drawn once round.
#ifndef QUADSCENE_RECORDINGWALK_H
#define QUADSCENE_RECORDINGWALK_H

#include "tracker/stylusscript.h"

#include <cstdint>
#include <string>

class RecordingWalk {
public:
    static const int kTickMs = 15; // the program's tick

    // What the first pass finds.
    struct Survey {
        double lo[3] = {0, 0, 0}; // the smallest finite stylus position, per axis
        double hi[3] = {0, 0, 0}; // the largest
        bool anyPosition = false; // some record has a finite position
        long long records = 0;    // full records served
        long long endMs = 0;      // when the last step has been served
        bool loops = false;       // the script ends in 'loop'
    };

    class Visitor {
    public:
        virtual ~Visitor() = default;
        // The stylus at the record served at `ms`, for every stride-th record.
        virtual void position(long long ms, const float pos[3]) = 0;
        // The button word changed from `previous` to `word` with the record at `ms`.
        virtual void button(long long ms, int32_t previous, int32_t word, const float pos[3]) = 0;
        // No record from `fromMs` to `toMs`: the reader timed out on each tick.
        virtual void noReply(long long fromMs, long long toMs) = 0;
        // A reply cut short at `ms`.
        virtual void shortReply(long long ms) = 0;
        // The tracker left the bus at `ms`, the stylus last at `pos`, and came back at `backMs`
        // (-1: it never did).
        virtual void unplug(long long ms, long long backMs, const float pos[3]) = 0;
    };

    explicit RecordingWalk(StylusScript::Lines* lines) : m_lines(lines) {}

    // Both say "NAME:LINE: what" when a line does not parse, as replay does; each starts at the
    // first line.
    bool survey(Survey* out, std::string* error);
    bool walk(long long stride, Visitor* visitor, std::string* error);

private:
    StylusScript::Lines* m_lines;
};

#endif
