// fuzz_fieldvalue - the camera panel's number parsing on any text a field may hold.
#include "app/fieldvalue.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    // Whatever was typed, the camera gets a finite number.
    if (!std::isfinite(fieldValue(text)))
        __builtin_trap();
    return 0;
}
