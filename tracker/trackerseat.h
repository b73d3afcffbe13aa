// trackerseat.h - TrackerSeat: where the tracker is plugged in, as the command line or the
// settings file chose it: on USB, on a serial device at one of the speeds the link knows, or
// nowhere (keyboard-only use).
#ifndef QUADSCENE_TRACKERSEAT_H
#define QUADSCENE_TRACKERSEAT_H

#include <string>

// The speeds TrackerLink::Rs232Connect sets; any other falls back to the last.
const int kSerialSpeeds[] = {9600, 19200, 38400, 57600, 115200};
const int kDefaultSerialSpeed = 115200;

struct TrackerSeat {
    std::string serialPath;         // the serial device; empty for USB
    int baud = kDefaultSerialSpeed; // its line speed
    bool none = false;              // no tracker is looked for: no link, no poll, no messages

    bool serial() const { return !serialPath.empty(); }
};

#endif
