/*
 * Replays a stylus script one reply per request and, in the other direction, turns what a read
 * delivered back into script lines. Loading goes over one Lines reader twice: check() parses the
 * steps to find errors and early facts, then rewinds, and from then on next() serves the step in
 * m_step while advance() fetches the following one. m_done counts the replies the current step has
 * given, and m_current carries the last sample from step to step, so ramps, short replies and the
 * repetition at the end build on it. replyOfRead() and writeStep() use none of this state.
 */
#include "stylusscript.h"
#include "stylusscript_lines.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Starts at the end, so that next() works before a load: it repeats the neutral sample and never
// touches m_lines, which is still null.
StylusScript::StylusScript()
    : m_step(), m_atEnd(true), m_startsUnplugged(false), m_unplugs(false), m_done(0),
      m_current(neutral()), m_rampFrom(neutral()) {}

// Defined here because unique_ptr needs the complete Lines to delete it, and the class header only
// declares that type.
StylusScript::~StylusScript() = default;

StylusSample StylusScript::neutral() {
    return {{0, 0, 0}, {0, 0, 0}, {-0.33333f, -0.33333f, 0.33333f}, 0};
}

std::unique_ptr<StylusScript::Lines> StylusScript::openFile(const std::string& path,
                                                            std::string* error) {
    // Non-blocking, so that a FIFO with no writer cannot hang the open; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": cannot read the script: " +
                 (fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // Lines takes over the descriptor and closes it in its destructor.
    return std::unique_ptr<Lines>(new Lines(fd, path));
}

bool StylusScript::load(const std::string& path, std::string* error) {
    std::unique_ptr<Lines> lines = openFile(path, error);
    return lines && check(std::move(lines), error);
}

bool StylusScript::parse(const std::string& text, const std::string& name, std::string* error) {
    return check(std::unique_ptr<Lines>(new Lines(text, name)), error);
}

void StylusScript::onLateError(std::function<void(const std::string&)> handler) {
    m_lateError = std::move(handler);
}

// Reads every step once, keeping only what the emulator must know before it starts, then goes
// back to the first for replay.
bool StylusScript::check(std::unique_ptr<Lines> lines, std::string* error) {
    // Results stay in locals until the whole script has passed, so that a failed load leaves the
    // previous script in place.
    bool first = true, startsUnplugged = false, unplugs = false;
    Step step;
    int got;
    while ((got = lines->next(&step, error)) == 1) {
        if (first)
            startsUnplugged = step.kind == Step::Unplug && step.awayMs >= 0;
        first = false;
        unplugs = unplugs || step.kind == Step::Unplug;
    }
    // An empty script passes as well: advance() below then finds no step and the neutral sample
    // repeats.
    if (got < 0 || !lines->rewind(error))
        return false;
    m_lines = std::move(lines);
    m_startsUnplugged = startsUnplugged;
    m_unplugs = unplugs;
    m_current = neutral();
    m_rampFrom = neutral();
    m_done = 0;
    // Has to be cleared before advance(), which does nothing once the end is reached.
    m_atEnd = false;
    advance();
    return true;
}

// Already true when the last step's last reply has been handed out, because next() advances before
// it returns.
bool StylusScript::finished() const {
    return m_atEnd;
}

// The next step from the script, read as replay reaches it.
void StylusScript::advance() {
    m_done = 0;
    if (m_atEnd)
        return;
    std::string error;
    const int got = m_lines->next(&m_step, &error);
    if (got == 1)
        return;
    // Set before the handler runs, so that finished() is true inside it. A plain end is not
    // reported.
    m_atEnd = true;
    if (got < 0 && m_lateError)
        m_lateError(error);
}

StylusReply StylusScript::next() {
    for (;;) {
        if (m_atEnd)
            return {StylusReply::Record, m_current, kRecordSize};
        const Step step = m_step; // advance() replaces m_step
        switch (step.kind) {
        // Uses up no request: the loop goes round and serves the first step. m_current is kept, so
        // a ramp in first place starts from the last sample on later rounds, not from the neutral
        // one.
        case Step::Loop: {
            std::string error;
            if (!m_lines->rewind(&error)) {
                m_atEnd = true;
                if (m_lateError)
                    m_lateError(error);
                continue;
            }
            advance();
            continue;
        }
        case Step::Sample:
        case Step::Hold:
            m_current = step.sample;
            // `hold 3` advances on its third reply; a plain sample has count 1 and advances at
            // once.
            if (++m_done >= step.count)
                advance();
            return {StylusReply::Record, m_current, kRecordSize};
        case Step::Ramp: {
            // Fixed at the first record, since m_current changes with each one and the mix needs a
            // start that stands still.
            if (m_done == 0)
                m_rampFrom = m_current;
            ++m_done;
            // The last record takes the sample itself, as a + (b - a) may round to a neighbour of
            // b. From 0 to 1, `ramp 4` gives 0.25, 0.5, 0.75 and exactly 1.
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
        // Here count is a number of bytes, so the step answers one request whatever its value.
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
    return m_startsUnplugged;
}

bool StylusScript::unplugs() const {
    return m_unplugs;
}

void buildRecord(const StylusSample& sample, uint32_t sequence, uint8_t endpoint,
                 uint8_t record[StylusScript::kRecordSize]) {
    trackerprotocol::encodeRecord(sample, sequence, endpoint, record);
}

// 0 bytes become `noreply`, 40 become `short 40`, and a full record or more becomes a sample. The
// first two carry the neutral sample only as a filler, which writeStep() ignores.
StylusReply replyOfRead(const uint8_t* bytes, int n) {
    if (n <= 0)
        return {StylusReply::None, StylusScript::neutral(), 0};
    if (n < StylusScript::kRecordSize)
        return {StylusReply::Short, StylusScript::neutral(), n};
    return {StylusReply::Record, trackerprotocol::decodeRecord(bytes), StylusScript::kRecordSize};
}

namespace {

// Compares bits because == takes 0 and -0 for equal.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The shortest text the parser reads back to the same float.
int writeFloat(float v, char* out, size_t size) {
    if (std::isnan(v)) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint32_t payload = bits & 0x3FFFFF; // below the quiet bit
        const char* sign = (bits >> 31) ? "-" : "";
        // No text makes strtof give a signalling NaN: the parser makes "snan" itself.
        if (!(bits & 0x400000))
            return std::snprintf(out, size, "%ssnan(0x%x)", sign, unsigned(payload));
        return payload ? std::snprintf(out, size, "%snan(0x%x)", sign, unsigned(payload))
                       : std::snprintf(out, size, "%snan", sign);
    }
    // Decimal subnormals read back with ERANGE, which the parser rightly refuses for overflow;
    // in hexadecimal they are exact.
    if (std::isfinite(v) && v != 0 && std::fabs(v) < FLT_MIN)
        return std::snprintf(out, size, "%a", double(v));
    // Nine digits identify any normal float, and fewer often do: 0.1f passes at six, one third
    // only at eight, as 0.33333334.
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
        // The zero padding matters: 45007 ms must become 45.007, not 45.7.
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
            // snprintf returns the length it wanted, so the sum is right only while the line fits
            // in kStepLineSize. The space then overwrites the terminating zero.
            used += size_t(writeFloat(triple[i], out + used, size - used));
            out[used++] = ' ';
        }
        out[used++] = ' ';
    }
    used += size_t(std::snprintf(out + used, size - used, "%d\n", int(reply.sample.button)));
    return int(used);
}
