// tst_stylusfilter - the stylus filter against the 1 euro filter's definition: alpha =
// 1 / (1 + tau / Te), tau = 1 / (2 pi fc), fc = min-cutoff + beta * |dx_hat|, the speed
// dx = (x - x_hat_prev) / Te low-passed at d-cutoff into dx_hat. The expected values are worked
// out by hand at Te = 1 / (2 pi) s, where a cut-off of 1 Hz gives alpha = 1/2.
#include "tracker/stylusfilter.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

namespace {

const double kT = 1.0 / (2.0 * M_PI); // seconds: alpha 1/2 at 1 Hz

StylusFilterSettings oneEuro(double minCutoff, double beta, double dCutoff) {
    StylusFilterSettings s;
    s.kind = StylusFilterKind::OneEuro;
    s.minCutoff = minCutoff;
    s.beta = beta;
    s.dCutoff = dCutoff;
    return s;
}

// Filters x on the first axis, x + 100 on the second (a shift changes nothing) and a constant on
// the third (what the others do does not reach it), in place as the scene view does. Returns the
// first axis's outputs; a failure on another axis fails the test.
std::vector<double> run(StylusFilter& filter, const std::vector<double>& times,
                        const std::vector<double>& inputs) {
    std::vector<double> out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        float v[3] = {float(inputs[i]), float(inputs[i] + 100), 7};
        filter.position(v, times[i], v);
        out.push_back(v[0]);
        if (std::fabs(v[1] - (v[0] + 100)) > 1e-4 || v[2] != 7)
            return {};
    }
    return out;
}

double rms(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double mean = 0, square = 0;
    for (std::size_t i = from; i < to; ++i)
        mean += v[i];
    mean /= double(to - from);
    for (std::size_t i = from; i < to; ++i)
        square += (v[i] - mean) * (v[i] - mean);
    return std::sqrt(square / double(to - from));
}

} // namespace

using Doubles = std::vector<double>;
Q_DECLARE_METATYPE(StylusFilterSettings)

class TestStylusFilter : public QObject {
    Q_OBJECT

private slots:
    void followsTheDefinition_data();
    void followsTheDefinition();
    void stillNoiseIsSmoothedAndASteadyMoveFollowed();
    void resetStartsAfresh();
    void theTipHasAFilterOfItsOwn();
};

void TestStylusFilter::followsTheDefinition_data() {
    QTest::addColumn<StylusFilterSettings>("settings");
    QTest::addColumn<Doubles>("times");
    QTest::addColumn<Doubles>("inputs");
    QTest::addColumn<Doubles>("expected");
    const double T = kT;
    // beta 0: a plain low-pass at min-cutoff, alpha 1/2 a tick.
    QTest::newRow("step, plain low-pass") << oneEuro(1, 0, 1) << Doubles{0, T, 2 * T, 3 * T}
                                          << Doubles{0, 1, 1, 1} << Doubles{0, 0.5, 0.75, 0.875};
    QTest::newRow("ramp, plain low-pass: one tick behind")
        << oneEuro(1, 0, 1) << Doubles{0, T, 2 * T, 3 * T} << Doubles{0, 1, 2, 3}
        << Doubles{0, 0.5, 1.25, 2.125};
    // dx = 2 pi, dx_hat = pi (alpha_d 1/2), fc = 1 + pi / pi = 2, alpha = 2/3. Then dx =
    // (1 - 2/3) / T = 2 pi / 3, dx_hat = pi / 3 + pi / 2 = 5 pi / 6, fc = 11/6, tau / Te = 6/11,
    // alpha = 11/17: 2/3 + 11/17 * 1/3 = 15/17.
    QTest::newRow("step, cut-off raised by the speed")
        << oneEuro(1, 1 / M_PI, 1) << Doubles{0, T, 2 * T} << Doubles{0, 1, 1}
        << Doubles{0, 2.0 / 3, 15.0 / 17};
    // d-cutoff 0.5 Hz: alpha_d 1/3, dx_hat = 2 pi / 3, fc = 1 + 3 / (2 pi) * 2 pi / 3 = 2.
    QTest::newRow("speed low-passed at d-cutoff")
        << oneEuro(1, 3 / (2 * M_PI), 0.5) << Doubles{0, T} << Doubles{0, 1} << Doubles{0, 2.0 / 3};
    // No sample for two ticks: the next one comes 3T later, tau / Te = 1/3, alpha = 3/4.
    QTest::newRow("a gap of several ticks")
        << oneEuro(1, 0, 1) << Doubles{0, T, 4 * T} << Doubles{0, 1, 1} << Doubles{0, 0.5, 0.875};
    // Te = T/3: alpha 1/4; then Te = 2T: alpha 2/3.
    QTest::newRow("uneven time steps")
        << oneEuro(1, 0, 1) << Doubles{0, T, T + T / 3, 3 * T + T / 3} << Doubles{0, 1, 1, 1}
        << Doubles{0, 0.5, 0.625, 0.875};
    // Alternating noise of +-1 settles at +-1/3 through alpha 1/2.
    QTest::newRow("alternating noise, plain low-pass")
        << oneEuro(1, 0, 1) << Doubles{0, T, 2 * T, 3 * T, 4 * T} << Doubles{0, 1, -1, 1, -1}
        << Doubles{0, 0.5, -0.25, 0.375, -0.3125};
    QTest::newRow("a sample at the same time is not taken")
        << oneEuro(1, 0, 1) << Doubles{0, T, T, 2 * T} << Doubles{0, 1, 50, 1}
        << Doubles{0, 0.5, 0.5, 0.75};
    QTest::newRow("the first sample passes as it is")
        << oneEuro(1, 0, 1) << Doubles{12.5} << Doubles{-3.25} << Doubles{-3.25};
}

void TestStylusFilter::followsTheDefinition() {
    QFETCH(StylusFilterSettings, settings);
    QFETCH(Doubles, times);
    QFETCH(Doubles, inputs);
    QFETCH(Doubles, expected);
    StylusFilter filter(settings);
    QVERIFY(filter.active());
    const Doubles got = run(filter, times, inputs);
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        QVERIFY2(std::fabs(got[i] - expected[i]) < 1e-6,
                 qPrintable(QString("sample %1: %2, not %3").arg(i).arg(got[i]).arg(expected[i])));
}

// With the defaults at the 15 ms tick: a stylus held still with noise of sigma 0.05 comes out
// at most a fifth as spread, and one moving at 20 units a second at most 2 ticks behind; a
// plain low-pass at the same still cut-off would be far behind on the same move.
void TestStylusFilter::stillNoiseIsSmoothedAndASteadyMoveFollowed() {
    StylusFilterSettings defaults;
    defaults.kind = StylusFilterKind::OneEuro;
    const double tick = 0.015, sigma = 0.05, speed = 20;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, sigma);
    Doubles times, inputs;
    for (int k = 0; k < 600; ++k) {
        times.push_back(k * tick);
        inputs.push_back(noise(random) + (k < 400 ? 0 : (k - 399) * speed * tick));
    }
    StylusFilter filter(defaults);
    const Doubles out = run(filter, times, inputs);
    QCOMPARE(out.size(), inputs.size());
    const double ratio = rms(out, 100, 400) / rms(inputs, 100, 400);
    double behind = 0;
    for (int k = 500; k < 600; ++k)
        behind += (k - 399) * speed * tick - out[k];
    const double lag = behind / 100 / (speed * tick);
    QVERIFY2(ratio <= 0.2, qPrintable(QString("spread %1 of the input's").arg(ratio)));
    QVERIFY2(lag > 0 && lag <= 2, qPrintable(QString("%1 ticks behind").arg(lag)));

    StylusFilter plain(oneEuro(defaults.minCutoff, 0, defaults.dCutoff));
    const Doubles slow = run(plain, times, inputs);
    double plainBehind = 0;
    for (int k = 500; k < 600; ++k)
        plainBehind += (k - 399) * speed * tick - slow[k];
    QVERIFY2(plainBehind > 5 * behind, qPrintable(QString("%1, %2").arg(plainBehind).arg(behind)));
}

void TestStylusFilter::resetStartsAfresh() {
    StylusFilter filter(oneEuro(1, 1 / M_PI, 1));
    QCOMPARE(run(filter, {0, kT, 2 * kT}, {0, 10, 10}).size(), std::size_t(3));
    filter.reset();
    // As from a fresh filter: the first sample as it is, then the step row's 2/3 with no speed
    // left over from before.
    const Doubles after = run(filter, {9 * kT, 10 * kT}, {4, 5});
    QCOMPARE(after.size(), std::size_t(2));
    QCOMPARE(after[0], 4.0);
    QVERIFY2(std::fabs(after[1] - (4 + 2.0 / 3)) < 1e-6, qPrintable(QString::number(after[1])));
}

void TestStylusFilter::theTipHasAFilterOfItsOwn() {
    StylusFilter filter(oneEuro(1, 0, 1));
    float p[3] = {0, 0, 0}, t[3] = {1, 1, 1};
    filter.position(p, 0, p);
    float p2[3] = {1, 1, 1};
    filter.position(p2, kT, p2);
    // The tip's first sample passes as it is, whatever the position's filter holds.
    filter.tip(t, kT, t);
    QCOMPARE(t[0], 1.0f);
    QCOMPARE(p2[0], 0.5f);
    float t2[3] = {3, 3, 3};
    filter.tip(t2, 2 * kT, t2);
    QCOMPARE(t2[1], 2.0f);

    QVERIFY(!StylusFilter().active());
}

QTEST_APPLESS_MAIN(TestStylusFilter)
#include "tst_stylusfilter.moc"
