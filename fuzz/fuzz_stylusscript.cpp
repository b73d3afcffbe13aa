// fuzz_stylusscript - the emulator's stylus-script parser on any text, then the records it serves.
#include "stylusscript.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StylusScript script;
    std::string error;
    if (!script.parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz", &error)) {
        // Every refusal names the file and the line.
        if (error.compare(0, 5, "fuzz:") != 0)
            __builtin_trap();
        return 0;
    }
    uint8_t record[StylusScript::kRecordSize];
    for (uint32_t i = 0; i < 64; ++i) {
        const StylusReply reply = script.next();
        if (reply.bytes < 0 || reply.bytes > StylusScript::kRecordSize)
            __builtin_trap();
        buildRecord(reply.sample, i, trackerprotocol::kReadEndpoint, record);
    }
    return 0;
}
