/*
 * Keeps the filter's numbers in one table and parses, describes and documents them from it. Each
 * row points at its settings field, so parsing stores a value and the help finds its default
 * through the same pointer, and the range printed is the range enforced. Text is checked before
 * anything is stored.
 */
#include "filteroptions.h"

#include <cmath>
#include <iterator>

// A cut-off of 0 would hold a still stylus for ever, and one far above the 66.7 polls a second
// is no filter at all; a beta this large already follows every jitter.
const FilterNumber kFilterNumbers[3] = {
    {"filter-min-cutoff", &StylusFilterSettings::minCutoff, 0.01, 100,
     "The one-euro filter's cut-off for a still stylus, in Hz: lower smooths a resting hand "
     "more and lags more."},
    {"filter-beta", &StylusFilterSettings::beta, 0, 100,
     "How fast the one-euro filter's cut-off rises with the stylus's speed, in Hz per tracker "
     "unit per second: higher lags less on a move. 0 is a plain low-pass."},
    {"filter-d-cutoff", &StylusFilterSettings::dCutoff, 0.01, 100,
     "The cut-off of the one-euro filter's speed estimate, in Hz."},
};

namespace {

QString number(double v) {
    return QString::number(v, 'g', 10);
}

} // namespace

// Written for two kinds; a third name would not appear.
QString filterKindList(const char* between) {
    return QString("%1 %2 %3").arg(kStylusFilterNames[0], between, kStylusFilterNames[1]);
}

bool parseFilterKind(const QString& text, StylusFilterKind* kind) {
    // The index becomes the enum value, so the names must stand in the enum's order.
    for (int i = 0; i < int(std::size(kStylusFilterNames)); ++i)
        if (text == QLatin1String(kStylusFilterNames[i])) {
            *kind = StylusFilterKind(i);
            return true;
        }
    return false;
}

bool parseFilterNumber(const QString& text, const FilterNumber& n, StylusFilterSettings* settings) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // isfinite() is needed for nan, which both range comparisons let through.
    if (!ok || !std::isfinite(v) || v < n.min || v > n.max)
        return false;
    settings->*n.field = v;
    return true;
}

QString filterRangeText(const FilterNumber& n) {
    return "from " + number(n.min) + " to " + number(n.max);
}

QString filterDefaultText(const FilterNumber& n) {
    // Taken from a fresh settings object, so the help follows a changed default.
    return number(StylusFilterSettings().*n.field);
}

QString filterOptionHelp() {
    return "Smooths the stylus before the ray, the grab and the carry see it: none (the default) "
           "or one-euro, a low-pass that smooths a resting hand hard and follows a moving one "
           "closely. A recording keeps the raw records, so one can be replayed with and "
           "without it.";
}

QString filterNumberHelp(const FilterNumber& n) {
    // One arg() call fills all three, so a % in the help cannot be taken for a marker.
    return QString("%1 Takes a number %2 (default %3).")
        .arg(n.help, filterRangeText(n), filterDefaultText(n));
}
