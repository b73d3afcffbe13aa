#include "recordingwalk.h"
#include "tracker/stylusscript_lines.h"

#include <algorithm>
#include <cmath>

namespace {

using Step = StylusScript::Step;

bool finite(const float pos[3]) {
    return std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]);
}

// Records a step serves (a short reply is not one).
long long recordsOf(const Step& step) {
    switch (step.kind) {
    case Step::Sample:
        return 1;
    case Step::Hold:
    case Step::Ramp:
        return step.count;
    default:
        return 0;
    }
}

// Ticks a step takes, the time away after an unplug aside.
long long ticksOf(const Step& step) {
    return step.kind == Step::NoReply ? step.count
           : step.kind == Step::Loop  ? 0
                                      : std::max(1LL, recordsOf(step));
}

} // namespace

bool RecordingWalk::survey(Survey* out, std::string* error) {
    *out = Survey{};
    if (!m_lines->rewind(error))
        return false;
    auto include = [out](const float pos[3]) {
        if (!finite(pos))
            return;
        for (int i = 0; i < 3; ++i) {
            out->lo[i] = out->anyPosition ? std::min(out->lo[i], double(pos[i])) : pos[i];
            out->hi[i] = out->anyPosition ? std::max(out->hi[i], double(pos[i])) : pos[i];
        }
        out->anyPosition = true;
    };
    StylusSample last = StylusScript::neutral();
    bool ended = false; // nothing more is served, but every line must still parse, as in replay
    Step step;
    int got;
    while ((got = m_lines->next(&step, error)) == 1) {
        if (ended)
            continue;
        if (step.kind == Step::Loop) {
            out->loops = true;
            ended = true;
            continue;
        }
        // A ramp runs from the last sample: it lies between the two.
        if (step.kind == Step::Ramp)
            include(last.pos);
        if (recordsOf(step) > 0) {
            include(step.sample.pos);
            last = step.sample;
        }
        out->records += recordsOf(step);
        out->endMs += ticksOf(step) * kTickMs;
        if (step.kind == Step::Unplug)
            ended = step.awayMs < 0; // gone for good
        if (step.kind == Step::Unplug && step.awayMs >= 0)
            out->endMs += step.awayMs;
    }
    return got >= 0;
}

bool RecordingWalk::walk(long long stride, Visitor* visitor, std::string* error) {
    if (!m_lines->rewind(error))
        return false;
    stride = std::max(1LL, stride);
    StylusSample current = StylusScript::neutral(); // the last record served
    long long record = 0;                           // records served so far
    long long ms = 0;                               // time of the next tick
    Step step;
    int got;
    while ((got = m_lines->next(&step, error)) == 1) {
        switch (step.kind) {
        case Step::Loop:
            return true;
        case Step::Sample:
        case Step::Hold:
        case Step::Ramp: {
            const StylusSample from = current;
            const long long n = recordsOf(step);
            // Replay's ramp: record k of n (1-based) is from + (to - from) * k / n, in floats.
            auto at = [&](long long k, float pos[3]) {
                for (int i = 0; i < 3; ++i) {
                    if (step.kind != Step::Ramp || k >= n) {
                        pos[i] = step.sample.pos[i];
                    } else {
                        const float t = float(k) / float(n);
                        pos[i] = from.pos[i] + (step.sample.pos[i] - from.pos[i]) * t;
                    }
                }
            };
            float pos[3];
            if (step.sample.button != current.button) {
                at(1, pos);
                visitor->button(ms, current.button, step.sample.button, pos);
            }
            // The records of this step whose number is a multiple of the stride.
            for (long long k = (record + stride - 1) / stride * stride; k < record + n;
                 k += stride) {
                at(k - record + 1, pos);
                if (finite(pos))
                    visitor->position(ms + (k - record) * kTickMs, pos);
            }
            record += n;
            ms += n * kTickMs;
            current = step.sample;
            break;
        }
        case Step::NoReply:
            visitor->noReply(ms, ms + step.count * kTickMs);
            ms += step.count * kTickMs;
            break;
        case Step::Short:
            visitor->shortReply(ms);
            ms += kTickMs;
            break;
        case Step::Unplug:
            if (step.awayMs < 0) {
                visitor->unplug(ms, -1, current.pos);
                return true;
            }
            visitor->unplug(ms, ms + kTickMs + step.awayMs, current.pos);
            ms += kTickMs + step.awayMs;
            break;
        }
    }
    return got >= 0;
}
