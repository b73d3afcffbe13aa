#include "stylusscript.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const float kMaxAwaySeconds = 86400;

const size_t kMaxScriptBytes = 1 << 20;
const size_t kMaxShown = 40; // bytes of a bad word quoted in a message

// A word as a message quotes it: printable ASCII as is, other bytes as \xNN, cut when long.
std::string shown(const std::string& word) {
    std::string out;
    const size_t n = std::min(word.size(), kMaxShown);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    if (word.size() > n)
        out += "...";
    return "'" + out + "'";
}

enum class Number { Ok, NotANumber, OutOfRange };

// Underflow is not an error: a tiny value is a valid float, subnormal or rounded to zero.
Number parseFloat(const std::string& token, float* value) {
    const char* text = token.c_str();
    char* end = nullptr;
    errno = 0;
    *value = std::strtof(text, &end);
    if (end == text || size_t(end - text) != token.size())
        return Number::NotANumber;
    if (errno == ERANGE && std::isinf(*value))
        return Number::OutOfRange;
    return Number::Ok;
}

Number parseInt(const std::string& token, long lo, long hi, long* value) {
    const char* text = token.c_str();
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    if (end == text || size_t(end - text) != token.size())
        return Number::NotANumber;
    if (errno == ERANGE || *value < lo || *value > hi)
        return Number::OutOfRange;
    return Number::Ok;
}

// A count of records: 1 or more, and small enough for an int. `usage` says what is wrong
// with anything else.
bool parseCount(const std::string& word, const std::string& token, const std::string& usage,
                long* n, std::string* why) {
    const Number got = parseInt(token, 1, INT_MAX, n);
    if (got == Number::Ok)
        return true;
    if (got == Number::OutOfRange && *n > 0)
        *why = "'" + word + "' count " + shown(token) + " is too large (at most " +
               std::to_string(INT_MAX) + ")";
    else
        *why = usage;
    return false;
}

// Ten numbers from tokens[first]: three triples of floats and the button word.
bool parseSample(const std::vector<std::string>& tokens, size_t first, StylusSample* sample,
                 std::string* why) {
    if (tokens.size() - first != 10) {
        *why = "a sample needs 10 numbers (A B C  E1 E2 E3  T1 T2 T3  BUTTON), found " +
               std::to_string(tokens.size() - first);
        return false;
    }
    float* fields[9] = {&sample->pos[0],   &sample->pos[1],   &sample->pos[2],
                        &sample->euler[0], &sample->euler[1], &sample->euler[2],
                        &sample->tip[0],   &sample->tip[1],   &sample->tip[2]};
    for (int i = 0; i < 9; ++i) {
        switch (parseFloat(tokens[first + i], fields[i])) {
        case Number::Ok:
            break;
        case Number::NotANumber:
            *why = shown(tokens[first + i]) + " is not a number";
            return false;
        case Number::OutOfRange:
            *why = shown(tokens[first + i]) + " is too large for a float (at most 3.4e38)";
            return false;
        }
    }
    long button;
    if (parseInt(tokens[first + 9], INT32_MIN, INT32_MAX, &button) != Number::Ok) {
        *why = "the button word " + shown(tokens[first + 9]) + " is not a 32-bit integer";
        return false;
    }
    sample->button = int32_t(button);
    return true;
}

} // namespace

StylusScript::StylusScript() : m_index(0), m_done(0), m_current(neutral()), m_rampFrom(neutral()) {}

StylusSample StylusScript::neutral() {
    return {{0, 0, 0}, {0, 0, 0}, {-0.33333f, -0.33333f, 0.33333f}, 0};
}

bool StylusScript::load(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = path + ": cannot read the script: " + why;
        return false;
    };
    // Non-blocking, so that a FIFO with no writer cannot hang the open; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail("not a regular file");
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            close(fd);
            return fail(std::strerror(err));
        }
        if (got == 0)
            break;
        if (text.size() + size_t(got) > kMaxScriptBytes) {
            close(fd);
            return fail("larger than " + std::to_string(kMaxScriptBytes >> 20) + " MiB");
        }
        text.append(chunk, size_t(got));
    }
    close(fd);
    return parse(text, path, error);
}

bool StylusScript::parse(const std::string& text, const std::string& name, std::string* error) {
    std::vector<Step> steps;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    int loopLine = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;)
            tokens.push_back(w);
        if (tokens.empty())
            continue;

        auto fail = [&](const std::string& why) {
            *error = name + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        };
        // Whatever is left of the step may still parse; a recording cut mid-line must not.
        if (lines.eof())
            return fail("the line has no end, so the file looks cut short here (end every line "
                        "with a line break)");
        if (loopLine)
            return fail("nothing may follow 'loop' (line " + std::to_string(loopLine) + ")");

        Step step{};
        const std::string& word = tokens[0];
        std::string why;
        long n = 0;
        if (word == "hold" || word == "ramp") {
            step.kind = word == "hold" ? Step::Hold : Step::Ramp;
            const std::string usage = "'" + word + "' needs a count of 1 or more";
            if (tokens.size() < 2 || !parseCount(word, tokens[1], usage, &n, &why))
                return fail(tokens.size() < 2 ? usage : why);
            if (!parseSample(tokens, 2, &step.sample, &why))
                return fail(why);
            step.count = int(n);
        } else if (word == "noreply") {
            step.kind = Step::NoReply;
            step.count = 1;
            const std::string usage = "'noreply' takes at most a count of 1 or more";
            if (tokens.size() > 2)
                return fail(usage);
            if (tokens.size() == 2 && !parseCount(word, tokens[1], usage, &n, &why))
                return fail(why);
            if (tokens.size() == 2)
                step.count = int(n);
        } else if (word == "short") {
            step.kind = Step::Short;
            if (tokens.size() != 2 || parseInt(tokens[1], 0, kRecordSize, &n) != Number::Ok)
                return fail("'short' needs a byte count from 0 to " + std::to_string(kRecordSize));
            step.count = int(n);
        } else if (word == "unplug" && tokens.size() > 1) {
            step.kind = Step::Unplug;
            float seconds = 0;
            if (tokens.size() != 2 || parseFloat(tokens[1], &seconds) != Number::Ok ||
                !(seconds >= 0) || seconds > kMaxAwaySeconds)
                return fail("'unplug' takes at most a time off the bus, 0 to " +
                            std::to_string(int(kMaxAwaySeconds)) + " seconds");
            step.awayMs = int(std::lround(seconds * 1000.0f));
        } else if (word == "unplug" || word == "loop") {
            if (tokens.size() != 1)
                return fail("'" + word + "' takes no arguments");
            step.kind = word == "unplug" ? Step::Unplug : Step::Loop;
            if (step.kind == Step::Loop) {
                if (steps.empty())
                    return fail("'loop' needs at least one step before it");
                loopLine = lineNo;
            }
        } else {
            step.kind = Step::Sample;
            step.count = 1;
            float first;
            if (parseFloat(word, &first) == Number::NotANumber)
                return fail("unknown step " + shown(word));
            if (!parseSample(tokens, 0, &step.sample, &why))
                return fail(why);
        }
        steps.push_back(step);
    }
    m_steps = steps;
    m_index = 0;
    m_done = 0;
    m_current = neutral();
    m_rampFrom = neutral();
    return true;
}

bool StylusScript::finished() const {
    return m_index >= m_steps.size();
}

void StylusScript::advance() {
    ++m_index;
    m_done = 0;
}

StylusReply StylusScript::next() {
    for (;;) {
        if (m_index >= m_steps.size())
            return {StylusReply::Record, m_current, kRecordSize};
        const Step& step = m_steps[m_index];
        switch (step.kind) {
        case Step::Loop:
            m_index = 0;
            m_done = 0;
            continue;
        case Step::Sample:
        case Step::Hold:
            m_current = step.sample;
            if (++m_done >= step.count)
                advance();
            return {StylusReply::Record, m_current, kRecordSize};
        case Step::Ramp: {
            if (m_done == 0)
                m_rampFrom = m_current;
            ++m_done;
            if (m_done >= step.count) {
                m_current = step.sample;
                advance();
            } else {
                const float t = float(m_done) / float(step.count);
                auto mix = [t](float a, float b) { return a + (b - a) * t; };
                for (int i = 0; i < 3; ++i) {
                    m_current.pos[i] = mix(m_rampFrom.pos[i], step.sample.pos[i]);
                    m_current.euler[i] = mix(m_rampFrom.euler[i], step.sample.euler[i]);
                    m_current.tip[i] = mix(m_rampFrom.tip[i], step.sample.tip[i]);
                }
                m_current.button = step.sample.button;
            }
            return {StylusReply::Record, m_current, kRecordSize};
        }
        case Step::NoReply:
            if (++m_done >= step.count)
                advance();
            return {StylusReply::None, m_current, 0};
        case Step::Short:
            advance();
            return {StylusReply::Short, m_current, step.count};
        case Step::Unplug:
            advance();
            return {StylusReply::Unplug, m_current, 0, step.awayMs};
        }
    }
}

bool StylusScript::startsUnplugged() const {
    return !m_steps.empty() && m_steps[0].kind == Step::Unplug && m_steps[0].awayMs >= 0;
}

bool StylusScript::unplugs() const {
    for (const Step& step : m_steps)
        if (step.kind == Step::Unplug)
            return true;
    return false;
}

void buildRecord(const StylusSample& sample, uint32_t sequence, uint8_t endpoint,
                 uint8_t record[StylusScript::kRecordSize]) {
    trackerprotocol::encodeRecord(sample, sequence, endpoint, record);
}

StylusReply replyOfRead(const uint8_t* bytes, int n) {
    if (n <= 0)
        return {StylusReply::None, StylusScript::neutral(), 0};
    if (n < StylusScript::kRecordSize)
        return {StylusReply::Short, StylusScript::neutral(), n};
    return {StylusReply::Record, trackerprotocol::decodeRecord(bytes), StylusScript::kRecordSize};
}

namespace {

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The shortest text the parser reads back to the same float.
int writeFloat(float v, char* out, size_t size) {
    if (std::isnan(v)) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint32_t payload = bits & 0x3FFFFF; // below the quiet bit
        const char* sign = std::signbit(v) ? "-" : "";
        return payload ? std::snprintf(out, size, "%snan(0x%x)", sign, unsigned(payload))
                       : std::snprintf(out, size, "%snan", sign);
    }
    // Decimal subnormals read back with ERANGE, which the parser rightly refuses for overflow;
    // in hexadecimal they are exact.
    if (std::isfinite(v) && v != 0 && std::fabs(v) < FLT_MIN)
        return std::snprintf(out, size, "%a", double(v));
    for (int digits = 6; digits <= 9; ++digits) {
        const int n = std::snprintf(out, size, "%.*g", digits, double(v));
        char* end = nullptr;
        errno = 0;
        const float back = std::strtof(out, &end);
        if (errno != ERANGE && *end == '\0' && sameBits(back, v))
            return n;
    }
    return std::snprintf(out, size, "%a", double(v));
}

} // namespace

int writeStep(const StylusReply& reply, char* out) {
    const size_t size = kStepLineSize;
    switch (reply.kind) {
    case StylusReply::None:
        return std::snprintf(out, size, "noreply\n");
    case StylusReply::Short:
        return std::snprintf(out, size, "short %d\n", reply.bytes);
    case StylusReply::Unplug:
        if (reply.awayMs >= 0)
            return std::snprintf(out, size, "unplug %d.%03d\n", reply.awayMs / 1000,
                                 reply.awayMs % 1000);
        return std::snprintf(out, size, "unplug\n");
    case StylusReply::Record:
        break;
    }
    const float* fields[3] = {reply.sample.pos, reply.sample.euler, reply.sample.tip};
    size_t used = 0;
    for (const float* triple : fields) {
        for (int i = 0; i < 3; ++i) {
            used += size_t(writeFloat(triple[i], out + used, size - used));
            out[used++] = ' ';
        }
        out[used++] = ' ';
    }
    used += size_t(std::snprintf(out + used, size - used, "%d\n", int(reply.sample.button)));
    return int(used);
}
