// stylusfilter.h - StylusFilter: the 1 euro filter (Casiez, Roussel and Vogel, CHI 2012) on the
// stylus position and the ray's triple, between a record's decoding and the scene. No I/O: the
// poll hands it each decoded triple and the time its record came.
#ifndef QUADSCENE_STYLUSFILTER_H
#define QUADSCENE_STYLUSFILTER_H

enum class StylusFilterKind {
    None,    // the records reach the scene as decoded
    OneEuro, // a low-pass whose cut-off rises with the stylus's speed
};

// The option's names, in the order of the enum.
inline constexpr const char* kStylusFilterNames[] = {"none", "one-euro"};

// The defaults suit this tracker's record units and its 66.7 polls a second: a still stylus is
// smoothed below 1 Hz, one moving 20 units a second is followed about a tick behind
// (bench/bench_filter measures both).
struct StylusFilterSettings {
    StylusFilterKind kind = StylusFilterKind::None;
    double minCutoff = 0.3; // Hz: the cut-off of a still stylus
    double beta = 0.2;      // Hz per record unit per second: how fast the cut-off rises with speed
    double dCutoff = 1.0;   // Hz: the cut-off of the speed estimate
};

// One triple's filter: three independent axes sharing the time of their samples.
class OneEuroTriple {
public:
    // The filtered triple of `in`, a sample that came at `seconds` (any clock that does not go
    // back); `out` may be `in`. The first sample after a reset passes as it is; one no later
    // than the last is not taken, and the last filtered triple is given again.
    void filter(const float in[3], double seconds, const StylusFilterSettings& s, float out[3]);
    void reset() { m_primed = false; }

private:
    bool m_primed = false;  // a sample has been taken since the reset
    double m_at = 0;        // seconds: when the last sample came
    double m_value[3] = {}; // the last filtered triple, record units
    double m_speed[3] = {}; // its filtered derivative, record units per second
};

class StylusFilter {
public:
    StylusFilter() = default;
    explicit StylusFilter(const StylusFilterSettings& settings) : m_settings(settings) {}

    bool active() const { return m_settings.kind != StylusFilterKind::None; }
    const StylusFilterSettings& settings() const { return m_settings; }

    // Each triple is filtered apart, and only when the tick uses it finite: a sample that is
    // not finite must never reach a filter, whose state it would keep for good.
    void position(const float in[3], double seconds, float out[3]) {
        m_position.filter(in, seconds, m_settings, out);
    }
    void tip(const float in[3], double seconds, float out[3]) {
        m_tip.filter(in, seconds, m_settings, out);
    }
    // The next samples start afresh: the tracker went away, or came back.
    void reset() {
        m_position.reset();
        m_tip.reset();
    }

private:
    StylusFilterSettings m_settings;
    OneEuroTriple m_position; // the stylus position
    OneEuroTriple m_tip;      // the triple that aims the ray
};

#endif
