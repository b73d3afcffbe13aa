/*
 * Converts between a record's little-endian bytes and a TrackerSample, using shifts so that
 * neither host byte order nor buffer alignment matters; decoding and encoding share the same
 * offsets.
 */
#include "trackerprotocol.h"

#include <cstring>

namespace trackerprotocol {

namespace {

uint32_t getLe32(const unsigned char* at) {
    // Each byte is widened before its shift, since a promoted int would overflow at 0x80 << 24.
    // Bytes 00 00 80 3F give 0x3F800000, which getFloat returns as 1.0.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

float getFloat(const unsigned char* at) {
    const uint32_t bits = getLe32(at);
    float value;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putLe32(unsigned char* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

void putFloat(unsigned char* at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putLe32(at, bits);
}

} // namespace

// No length is checked here: the caller must supply kRecordSize readable bytes.
TrackerSample decodeRecord(const unsigned char* record) {
    TrackerSample s;
    for (int i = 0; i < 3; ++i) {
        s.pos[i] = getFloat(record + kPositionOffset + 4 * i);
        s.euler[i] = getFloat(record + kEulerOffset + 4 * i);
        s.tip[i] = getFloat(record + kTipOffset + 4 * i);
    }
    s.button = int32_t(getLe32(record + kButtonOffset));
    return s;
}

void encodeRecord(const TrackerSample& sample, uint32_t sequence, uint8_t endpoint,
                  unsigned char record[kRecordSize]) {
    // Bytes 5-7 and 44-67 belong to no field, so only this clears them.
    std::memset(record, 0, kRecordSize);
    putLe32(record + kSequenceOffset, sequence);
    record[kEndpointOffset] = endpoint;
    for (int i = 0; i < 3; ++i) {
        putFloat(record + kPositionOffset + 4 * i, sample.pos[i]);
        putFloat(record + kEulerOffset + 4 * i, sample.euler[i]);
        putFloat(record + kTipOffset + 4 * i, sample.tip[i]);
    }
    putLe32(record + kButtonOffset, uint32_t(sample.button));
}

} // namespace trackerprotocol
