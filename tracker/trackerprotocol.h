// trackerprotocol.h - the tracker's wire protocol, written once: its USB ids and endpoints, the
// commands it takes, and the record it answers a poll with. The program, its recorder, the
// stylus-script format, the emulated tracker and the fuzz targets all read it from here.
#ifndef QUADSCENE_TRACKERPROTOCOL_H
#define QUADSCENE_TRACKERPROTOCOL_H

#include <cstdint>

namespace trackerprotocol {

// --- On the bus ---
const int kVendorId = 0x0F44;               // 3908
const int kProductId = 0xEF12;              // 61202
const int kContinuousProductId = 2;         // the model whose reads 'C' and 'c' move between pipes
const int kWriteEndpoint = 0x02;            // bulk OUT 2: commands
const int kReadEndpoint = 0x82;             // bulk IN 2: replies to requests
const int kStreamEndpoint = 0x84;           // interrupt IN 4: records while streaming
const unsigned int kTransferTimeoutMs = 50; // every transfer, either way

// --- Commands: the first byte says what a command is ---
const char kPollCommand = 'p';        // one record, on the read endpoint
const char kStreamStartCommand = 'C'; // a record on every read of the stream endpoint
const char kStreamStopCommand = 'c';  // back to one record per request

// On a serial line, where no transfer frames a command: the three above are one byte long, and
// every other command ends with kCommandEnd.
const char kCommandEnd = '\r';
inline bool isOneByteCommand(char first) {
    return first == kPollCommand || first == kStreamStartCommand || first == kStreamStopCommand;
}

// The set-up, sent whole at start-up and again whenever the tracker comes back. The last
// command is formatted from kAlignmentFormat and kAlignmentValues.
struct Command {
    const char* bytes;
    int length;
};
const Command kSetUpCommands[] = {
    {"u1\r", 3},
    {"f1\r", 3},
    {"o1,2,4,6,10\r", 12},
    {"\x12"
     "1\r",
     3},
    {"r1\r", 3},
};
const char kAlignmentFormat[] = "a1,%g,%g,%g,%g,%g,%g,%g,%g,%g\r";
const double kAlignmentValues[9] = {0, 0, 0, 20, 0, 0, 0, 20, 0};

// --- The record: little-endian, whatever the host ---
const int kRecordSize = 72;    // the fields a poll uses end here
const int kReadSize = 100;     // what a poll asks a read for
const int kSequenceOffset = 0; // uint32, counts records
const int kEndpointOffset = 4; // the endpoint that carried the record
const int kPositionOffset = 8; // three floats: the stylus position a, b, c
const int kEulerOffset = 20;   // three floats
const int kTipOffset = 32;     // three floats: what the pointing ray follows
const int kButtonOffset = 68;  // int32: 1 pressed, 0 released

// One record's fields, as the tracker sends them.
struct TrackerSample {
    float pos[3];   // stylus position
    float euler[3]; // the triple at kEulerOffset
    float tip[3];   // the triple at kTipOffset
    int32_t button; // button word
};

// Reads the fields from the first kRecordSize bytes of a reply.
TrackerSample decodeRecord(const unsigned char* record);
// Lays out one whole record: the sequence number, the endpoint that carries it, the sample's
// fields at their offsets, zeros elsewhere.
void encodeRecord(const TrackerSample& sample, uint32_t sequence, uint8_t endpoint,
                  unsigned char record[kRecordSize]);

// The axis rule: a triple (a, b, c) of the record is (a, -c, b) in the scene's axes.
inline void toSceneAxes(const float record[3], float scene[3]) {
    scene[0] = record[0];
    scene[1] = -record[2];
    scene[2] = record[1];
}

inline void toRecordAxes(const float scene[3], float record[3]) {
    record[0] = scene[0];
    record[1] = scene[2];
    record[2] = -scene[1];
}

// The pointing ray's direction, from the tip triple in scene axes t: (t1, t2, t0).
inline void rayOfSceneTip(const float tip[3], float direction[3]) {
    direction[0] = tip[1];
    direction[1] = tip[2];
    direction[2] = tip[0];
}

// The tip triple, as the record carries it, that points the ray along `direction`.
inline void recordTipForRay(const float direction[3], float tip[3]) {
    const float scene[3] = {direction[2], direction[0], direction[1]};
    toRecordAxes(scene, tip);
}

} // namespace trackerprotocol

#endif
