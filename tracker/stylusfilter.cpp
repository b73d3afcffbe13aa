#include "stylusfilter.h"

#include <cmath>

namespace {

// The smoothing factor of a first-order low-pass at cut-off `hz` for a sample `te` seconds
// after the last: alpha = 1 / (1 + tau / Te), tau = 1 / (2 pi fc).
double smoothing(double hz, double te) {
    const double tau = 1.0 / (2.0 * M_PI * hz);
    return 1.0 / (1.0 + tau / te);
}

} // namespace

void OneEuroTriple::filter(const float in[3], double seconds, const StylusFilterSettings& s,
                           float out[3]) {
    if (!m_primed) {
        for (int i = 0; i < 3; ++i) {
            m_value[i] = in[i];
            m_speed[i] = 0;
            out[i] = in[i];
        }
        m_at = seconds;
        m_primed = true;
        return;
    }
    const double te = seconds - m_at;
    if (!(te > 0)) {
        for (int i = 0; i < 3; ++i)
            out[i] = float(m_value[i]);
        return;
    }
    m_at = seconds;
    const double alphaSpeed = smoothing(s.dCutoff, te);
    for (int i = 0; i < 3; ++i) {
        // The speed is the new sample against the last filtered value, itself low-passed at
        // the fixed d-cutoff; the cut-off of the value then rises with its size. In double, a
        // stylus across the float range still gives finite numbers.
        const double raw = (double(in[i]) - m_value[i]) / te;
        m_speed[i] = alphaSpeed * raw + (1.0 - alphaSpeed) * m_speed[i];
        const double cutoff = s.minCutoff + s.beta * std::fabs(m_speed[i]);
        const double alpha = smoothing(cutoff, te);
        m_value[i] = alpha * double(in[i]) + (1.0 - alpha) * m_value[i];
        out[i] = float(m_value[i]);
    }
}
