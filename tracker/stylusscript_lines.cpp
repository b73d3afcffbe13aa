// Reading a stylus script a step at a time: words of a line, what each step means, and what is
// wrong with a line that does not parse.
#include "stylusscript_lines.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using Word = StylusScript::Lines::Word;

// In milliseconds this is 86,400,000, which fits in the int that awayMs is.
const float kMaxAwaySeconds = 86400;
const size_t kMaxShown = 40; // bytes of a bad word quoted in a message
const size_t kChunk = 65536; // bytes read from a file at a time

// '\r' is blank, so lines ending in CR LF parse like those ending in LF. '\n' is absent because
// next() ends the line on it first.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool is(const Word& w, const char* text) {
    return !w.cut && w.size == std::strlen(text) && std::memcmp(w.text, text, w.size) == 0;
}

// A word as a message quotes it: printable ASCII as is, other bytes as \xNN, cut when long.
std::string shown(const Word& word) {
    std::string out;
    const size_t n = std::min(word.size, kMaxShown);
    for (size_t i = 0; i < n; ++i) {
        // Without the cast a byte from 0x80 up could reach snprintf as a negative int and print as
        // more than two digits.
        const auto c = static_cast<unsigned char>(word.text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    if (word.size > n || word.cut)
        out += "...";
    return "'" + out + "'";
}

// OutOfRange is a well-formed number that does not fit, which lets callers word that message
// differently.
enum class Number { Ok, NotANumber, OutOfRange };

// "snan(0xP)" with its optional sign: strtof makes every NaN quiet, so these bits are made here.
bool parseSignallingNan(const Word& word, float* value) {
    const char* text = word.text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // The digit test is needed because strtoul would also accept a sign, as in `snan(0x-1)`.
    if (std::strncmp(text, "snan(0x", 7) != 0 ||
        !std::isxdigit(static_cast<unsigned char>(text[7])))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long payload = std::strtoul(text + 7, &end, 16);
    // The bracket must be the word's last byte. Payload 0 would give the bits of an infinity, and
    // one above 0x3FFFFF would reach the quiet bit.
    if (errno == ERANGE || *end != ')' || end + 1 != word.text + word.size || payload == 0 ||
        payload > 0x3FFFFF)
        return false;
    // All exponent bits set and the quiet bit clear: `-snan(0x1)` becomes 0xFF800001.
    const uint32_t bits = (negative ? 0x80000000u : 0) | 0x7F800000u | uint32_t(payload);
    std::memcpy(value, &bits, sizeof bits);
    return true;
}

// Underflow is not an error: a tiny value is a valid float, subnormal or rounded to zero.
Number parseFloat(const Word& word, float* value) {
    // The kept bytes of a cut word may read as a number of their own, so it is refused before
    // strtof sees them.
    if (word.cut)
        return Number::NotANumber;
    if (parseSignallingNan(word, value))
        return Number::Ok;
    char* end = nullptr;
    // strtof does not clear errno on success, so an older ERANGE would be taken for this word's.
    errno = 0;
    *value = std::strtof(word.text, &end);
    // The whole word must be used up: `1.5x` stops at the x. Comparing lengths also catches a zero
    // byte inside the word.
    if (end == word.text || size_t(end - word.text) != word.size)
        return Number::NotANumber;
    // The word `inf` gives an infinity without ERANGE and is accepted; 1e99 gives one with it and
    // is not.
    if (errno == ERANGE && std::isinf(*value))
        return Number::OutOfRange;
    return Number::Ok;
}

// *value is set even when the number is out of range, clamped by strtol if need be; parseCount()
// uses its sign to tell too large from too small.
Number parseInt(const Word& word, long lo, long hi, long* value) {
    if (word.cut)
        return Number::NotANumber;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(word.text, &end, 10);
    if (end == word.text || size_t(end - word.text) != word.size)
        return Number::NotANumber;
    if (errno == ERANGE || *value < lo || *value > hi)
        return Number::OutOfRange;
    return Number::Ok;
}

// A count of records: 1 or more, and small enough for an int. `usage` says what is wrong
// with anything else.
bool parseCount(const Word& word, const Word& count, const std::string& usage, long* n,
                std::string* why) {
    const Number got = parseInt(count, 1, INT_MAX, n);
    if (got == Number::Ok)
        return true;
    // `hold 0` and `hold -3` are out of range too, but get the usage text.
    if (got == Number::OutOfRange && *n > 0)
        *why = "'" + std::string(word.text) + "' count " + shown(count) +
               " is too large (at most " + std::to_string(INT_MAX) + ")";
    else
        *why = usage;
    return false;
}

// Ten numbers from words[first]: three triples of floats and the button word.
bool parseSample(const Word* words, long count, long first, StylusSample* sample,
                 std::string* why) {
    // count includes words that next() counted but did not store, so an overlong line fails here
    // before words[] is read.
    if (count - first != 10) {
        *why = "a sample needs 10 numbers (A B C  E1 E2 E3  T1 T2 T3  BUTTON), found " +
               std::to_string(count - first);
        return false;
    }
    float* fields[9] = {&sample->pos[0],   &sample->pos[1],   &sample->pos[2],
                        &sample->euler[0], &sample->euler[1], &sample->euler[2],
                        &sample->tip[0],   &sample->tip[1],   &sample->tip[2]};
    // Fields are filled as they are parsed, so after a failure *sample is partly changed and must
    // not be used.
    for (int i = 0; i < 9; ++i) {
        switch (parseFloat(words[first + i], fields[i])) {
        case Number::Ok:
            break;
        case Number::NotANumber:
            *why = shown(words[first + i]) + " is not a number";
            return false;
        case Number::OutOfRange:
            *why = shown(words[first + i]) + " is too large for a float (at most 3.4e38)";
            return false;
        }
    }
    long button;
    // The word is signed: all 32 bits set is written as -1, while 4294967295 is refused.
    if (parseInt(words[first + 9], INT32_MIN, INT32_MAX, &button) != Number::Ok) {
        *why = "the button word " + shown(words[first + 9]) + " is not a 32-bit integer";
        return false;
    }
    sample->button = int32_t(button);
    return true;
}

} // namespace

StylusScript::Lines::Lines(int fd, const std::string& name)
    : m_fd(fd), m_name(name), m_buffer(new char[kChunk]) {}

// A descriptor of -1 marks a text in memory, all of it available from the start, so fill() has
// nothing to add.
StylusScript::Lines::Lines(const std::string& text, const std::string& name)
    : m_fd(-1), m_text(text), m_name(name), m_size(text.size()) {}

StylusScript::Lines::~Lines() {
    if (m_fd >= 0)
        close(m_fd);
}

bool StylusScript::Lines::rewind(std::string* error) {
    m_at = 0;
    // m_loopLine must be cleared, or the first step after a rewind would be refused as following
    // `loop`.
    m_line = m_steps = m_loopLine = 0;
    if (m_fd < 0)
        return true;
    // With m_at and m_size both 0, next() reads afresh instead of serving what is left of the old
    // chunk.
    m_size = 0;
    if (lseek(m_fd, 0, SEEK_SET) == 0)
        return true;
    *error = m_name + ": cannot read the script again: " + std::strerror(errno);
    return false;
}

StylusScript::Lines::Fill StylusScript::Lines::fill(std::string* error) {
    if (m_fd < 0)
        return End;
    for (;;) {
        const ssize_t got = read(m_fd, m_buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = m_name + ": cannot read the script: " + std::strerror(errno);
            return Failed;
        }
        // At the end of the file both become 0, so m_at == m_size still holds, which next() tests.
        m_size = size_t(got);
        m_at = 0;
        return got > 0 ? Filled : End;
    }
}

// Returns 1 with a step, 0 at the end and -1 with *error set. Words are copied byte by byte into
// m_words, so a word or line may straddle two chunks.
int StylusScript::Lines::next(Step* step, std::string* error) {
    for (;;) {
        // One line's words, kept as far as kMaxWords and kMaxWord allow.
        m_count = 0;
        bool inWord = false, comment = false, ended = false;
        // Stays valid across fill(), which reads into the same buffer.
        const char* bytes = m_fd < 0 ? m_text.data() : m_buffer.get();
        for (;;) {
            if (m_at == m_size) {
                const Fill got = fill(error);
                if (got == Failed)
                    return -1;
                if (got == End)
                    break;
            }
            const char c = bytes[m_at++];
            if (c == '\n') {
                ended = true;
                break;
            }
            if (comment)
                continue;
            // A '#' also ends the word it touches: `1#x` gives the word 1.
            if (c == '#' || isBlank(c)) {
                comment = c == '#';
                inWord = false;
                continue;
            }
            if (!inWord) {
                inWord = true;
                // Counting goes on past kMaxWords while the extra words are dropped, so that
                // parseLine() sees a line that is too long, not one that looks right.
                if (++m_count <= long(kMaxWords)) {
                    Word& w = m_words[m_count - 1];
                    w.size = 0;
                    w.cut = false;
                    w.text[0] = '\0';
                }
            }
            if (m_count <= long(kMaxWords)) {
                Word& w = m_words[m_count - 1];
                // The zero is renewed after each byte because strtof, strtol and the messages need
                // a terminated text; it takes one byte beyond kMaxWord.
                if (w.size < kMaxWord) {
                    w.text[w.size++] = c;
                    w.text[w.size] = '\0';
                } else {
                    w.cut = true;
                }
            }
        }
        // No word since the last line break means no step is pending, so the input ends here. A
        // pending word goes on to the error below.
        if (!ended && m_count == 0 && m_at == m_size)
            return 0;
        // Blank and comment lines count too, so that messages give the line's real place in the
        // file.
        ++m_line;
        if (m_count == 0)
            continue;

        auto fail = [&](const std::string& why) {
            *error = m_name + ":" + std::to_string(m_line) + ": " + why;
            return -1;
        };
        // Whatever is left of the step may still parse; a recording cut mid-line must not.
        if (!ended)
            return fail("the line has no end, so the file looks cut short here (end every line "
                        "with a line break)");
        // Comes after the skip of blank lines, so comments may still follow `loop`.
        if (m_loopLine)
            return fail("nothing may follow 'loop' (line " + std::to_string(m_loopLine) + ")");
        std::string why;
        if (!parseLine(step, &why))
            return fail(why);
        if (step->kind == Step::Loop)
            m_loopLine = m_line;
        // Raised only after parsing, so that parseLine() sees the number of steps before this one.
        ++m_steps;
        return 1;
    }
}

// The first word picks the step, and what is no keyword must start a sample. Needs m_count of at
// least 1, which next() ensures. The reset leaves awayMs at -1, which a plain `unplug` keeps.
bool StylusScript::Lines::parseLine(Step* step, std::string* why) const {
    *step = Step{};
    const Word& word = m_words[0];
    long n = 0;
    if (is(word, "hold") || is(word, "ramp")) {
        step->kind = is(word, "hold") ? Step::Hold : Step::Ramp;
        const std::string usage = "'" + std::string(word.text) + "' needs a count of 1 or more";
        if (m_count < 2) {
            *why = usage;
            return false;
        }
        // The count is checked first, so `hold x` complains about the count, not about missing
        // numbers.
        if (!parseCount(word, m_words[1], usage, &n, why) ||
            !parseSample(m_words, m_count, 2, &step->sample, why))
            return false;
        step->count = int(n);
    } else if (is(word, "noreply")) {
        step->kind = Step::NoReply;
        step->count = 1;
        const std::string usage = "'noreply' takes at most a count of 1 or more";
        if (m_count > 2) {
            *why = usage;
            return false;
        }
        if (m_count == 2 && !parseCount(word, m_words[1], usage, &n, why))
            return false;
        if (m_count == 2)
            step->count = int(n);
    } else if (is(word, "short")) {
        step->kind = Step::Short;
        // `short 0` is valid and differs from `noreply`: a reply is sent, with no bytes in it.
        if (m_count != 2 || parseInt(m_words[1], 0, kRecordSize, &n) != Number::Ok) {
            *why = "'short' needs a byte count from 0 to " + std::to_string(kRecordSize);
            return false;
        }
        step->count = int(n);
    } else if (is(word, "unplug") && m_count > 1) {
        step->kind = Step::Unplug;
        float seconds = 0;
        // !(seconds >= 0) also refuses a NaN, which `seconds < 0` would let through.
        if (m_count != 2 || parseFloat(m_words[1], &seconds) != Number::Ok || !(seconds >= 0) ||
            seconds > kMaxAwaySeconds) {
            *why = "'unplug' takes at most a time off the bus, 0 to " +
                   std::to_string(int(kMaxAwaySeconds)) + " seconds";
            return false;
        }
        // Rounded, since a fraction such as 0.007 has no exact float and the product could fall
        // just short of 7.
        step->awayMs = int(std::lround(seconds * 1000.0f));
    } else if (is(word, "unplug") || is(word, "loop")) {
        if (m_count != 1) {
            *why = "'" + std::string(word.text) + "' takes no arguments";
            return false;
        }
        step->kind = is(word, "unplug") ? Step::Unplug : Step::Loop;
        // A script of `loop` alone would make StylusScript::next() rewind for ever without a
        // reply.
        if (step->kind == Step::Loop && m_steps == 0) {
            *why = "'loop' needs at least one step before it";
            return false;
        }
    } else {
        step->kind = Step::Sample;
        step->count = 1;
        float first;
        // Read here only to choose the message: `hodl` is an unknown step, while 1e99 is a number
        // and is left to parseSample().
        if (parseFloat(word, &first) == Number::NotANumber) {
            *why = "unknown step " + shown(word);
            return false;
        }
        if (!parseSample(m_words, m_count, 0, &step->sample, why))
            return false;
    }
    return true;
}
