// filteroptions.h - the stylus filter's settings, described once: --filter and its three numbers
// on the command line, the same keys in the settings file, and their help texts.
#ifndef QUADSCENE_FILTEROPTIONS_H
#define QUADSCENE_FILTEROPTIONS_H

#include "tracker/stylusfilter.h"

#include <QString>

// One of the filter's numbers: its option and key, where it is kept, and what is accepted.
struct FilterNumber {
    const char* name;                    // the long option, and the settings key
    double StylusFilterSettings::*field; // where its value goes
    double min, max;                     // accepted, both included
    const char* help;                    // what it does, for --help
};
extern const FilterNumber kFilterNumbers[3];

// The option and key that chooses the filter.
inline constexpr char kFilterKey[] = "filter";

// "none or one-euro", or with another word between
QString filterKindList(const char* between = "or");
// The kind a text names; false, and *kind untouched, for any other text.
bool parseFilterKind(const QString& text, StylusFilterKind* kind);
// A finite decimal number within the number's range; false, and *settings untouched, for any
// other text.
bool parseFilterNumber(const QString& text, const FilterNumber& number,
                       StylusFilterSettings* settings);
// "from min to max", for messages.
QString filterRangeText(const FilterNumber& number);
// Its default, as --help and the messages print it.
QString filterDefaultText(const FilterNumber& number);
// The help texts of --filter and of each number.
QString filterOptionHelp();
QString filterNumberHelp(const FilterNumber& number);

#endif
