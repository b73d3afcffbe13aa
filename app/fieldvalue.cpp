/*
 * Converts text with toFloat(), whose failures give 0, and zeroes non-finite results.
 */
#include "fieldvalue.h"

#include <QString>

#include <cmath>

float fieldValue(const QString& text) {
    const float value = text.toFloat();
    return std::isfinite(value) ? value : 0.0f;
}
