/*
 * Checks the transfer curves in Eotf at known points: sRGB, traditional HDR gamma with its scale
 * and normaliser, HLG with its input clamping, the Hermite spline helper, and the PQ EETF. Where a
 * reference is needed, the tests compare against pqDecode, a plain ST 2084 decode written in this
 * file.
 */
#include <color/Eotf.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Plain ST 2084 EOTF in cd/m², for comparison.
double pqDecode(double signal) {
    // Undoes the 1/m2 power and subtracts c1 (clamped at zero, so signals below the offset give
    // 0), divides by c2 - c3·v, raises the result to 1/m1 and scales it to 10000 cd/m².
    double const m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    double v = std::pow(signal, 1 / m2);
    return 10000 * std::pow(std::max(v - c1, 0.0) / (c2 - c3 * v), 1 / m1);
}

TEST(Eotf, SRgbPoints) {
    Eotf::SRgb f;
    // 0.04045 lies on the linear segment, so the result is just the signal divided by 12.92.
    EXPECT_DOUBLE_EQ(f.apply(0.04045), 0.04045 / 12.92);
    EXPECT_DOUBLE_EQ(f.apply(0), 0);
    EXPECT_DOUBLE_EQ(f.apply(1), 1);
    EXPECT_NEAR(f.apply(0.5), 0.214041, 1e-6);
}

TEST(Eotf, HdrTraditionalPoints) {
    // At a 100 peak both the scale and the normaliser are 1, so apply is the plain curve. Below
    // 0.081 it is V/4.5 (0.04 gives about 0.00889); above that it is ((V+0.099)/1.099)^(1/0.45),
    // so 0.081 gives about 0.018.
    Eotf::HdrEotf plain(100);
    EXPECT_FLOAT_EQ(plain.scale(), 1);
    EXPECT_FLOAT_EQ(plain.normaliser(), 1);
    EXPECT_NEAR(plain.apply(0.081), std::pow(0.18 / 1.099, 1 / 0.45), 1e-6);
    EXPECT_NEAR(plain.apply(0.081), 0.018, 1e-4);
    EXPECT_NEAR(plain.apply(0.04), 0.04 / 4.5, 1e-12);
    EXPECT_NEAR(plain.apply(1), 1, 1e-6);

    // At a 1000 peak the scale is 10^(1/2.4) and the curve is evaluated at the scaled input and
    // then divided by the normaliser. The input 1/scale therefore lands on 1/normaliser.
    Eotf::HdrEotf bright(1000);
    EXPECT_NEAR(bright.scale(), std::pow(10.0, 1 / 2.4), 1e-5);
    EXPECT_NEAR(bright.apply(1), std::pow((bright.scale() + 0.099) / 1.099, 1 / 0.45) / bright.normaliser(),
                1e-5);
    EXPECT_NEAR(bright.apply(1 / bright.scale()), 1 / bright.normaliser(), 1e-5);
}

TEST(Eotf, HlgPoints) {
    // At peak 100 beta is 0, and 0.5 is where the square-law and log segments meet, both giving
    // 1/12. Inputs above 1 clamp to 1, negative and NaN inputs give 0, and the peak is held in
    // 100..1000, so 50 becomes 100 and 4000 becomes 1000.
    Eotf::HlgEotf f(100);
    EXPECT_DOUBLE_EQ(f.beta(), 0);
    double const a = 0.17883277, b = 0.28466892, c = 0.559910729529562;
    EXPECT_NEAR(f.apply(0.5), 1.0 / 12, 1e-9);
    EXPECT_NEAR(f.apply(0.4999999), 1.0 / 12, 1e-6);
    EXPECT_NEAR((std::exp((0.5 - c) / a) + b) / 12, 1.0 / 12, 1e-6);
    EXPECT_NEAR(f.apply(1), (std::exp((1 - c) / a) + b) / 12, 1e-12);
    EXPECT_NEAR(f.apply(1), 1, 1e-6);
    EXPECT_EQ(f.apply(1.2), 1);
    EXPECT_EQ(f.apply(-0.1), 0);
    EXPECT_EQ(f.apply(NAN), 0);
    EXPECT_EQ(Eotf::HlgEotf(50).peak(), 100);
    EXPECT_EQ(Eotf::HlgEotf(4000).peak(), 1000);
}

TEST(Eotf, HermiteSpline) {
    // Knots are {x, y, slope}. At a knot the spline returns its y, past the last knot it holds the
    // last y, and before the first knot it gives 0.
    std::vector<Eotf::Knot> knots = {{0, 0.2, 0.8}, {1, 0.6, 0}};
    EXPECT_DOUBLE_EQ(Eotf::hermiteSpline(knots, 0), 0.2);
    EXPECT_DOUBLE_EQ(Eotf::hermiteSpline(knots, 1), 0.6);
    EXPECT_DOUBLE_EQ(Eotf::hermiteSpline(knots, 2), 0.6);
    EXPECT_DOUBLE_EQ(Eotf::hermiteSpline(knots, -0.5), 0);
    // t = 0.5: 0.5 * y0 + 0.125 * s0 + 0.5 * y1 - 0.125 * s1.
    EXPECT_NEAR(Eotf::hermiteSpline(knots, 0.5), 0.1 + 0.1 + 0.3, 1e-7);
    // An empty knot list evaluates to 0 anywhere.
    EXPECT_EQ(Eotf::hermiteSpline({}, 0.5), 0);

    // Uneven spacing scales the slopes by the interval.
    std::vector<Eotf::Knot> wide = {{0, 0, 1}, {2, 2, 1}, {3, 0, 0}};
    EXPECT_NEAR(Eotf::hermiteSpline(wide, 1), 1, 1e-6);
    EXPECT_NEAR(Eotf::hermiteSpline(wide, 2.5), 0.5 * 2 + 0.125 * 1, 1e-6);
}

TEST(Eotf, PqEetfMapsSourcePeakToOneAndMatchesSt2084BelowTheKnee) {
    // The arguments are source black 0, source peak 1000 and target peak 100. maxLum measures the
    // target's PQ distance as a share of the source's, both taken from pqEncode(0), which is above
    // zero. The knee ks = 1.5·maxLum - 0.5 is on that same normalised scale.
    Eotf::PqBt23906Eetf f(0, 1000, 100);
    double pq0 = Eotf::pqEncode(0), pq100 = Eotf::pqEncode(100), pq1000 = Eotf::pqEncode(1000);
    EXPECT_GT(pq0, 0);
    double maxLum = (pq100 - pq0) / (pq1000 - pq0);
    EXPECT_NEAR(f.maxLum(), maxLum, 1e-12);
    EXPECT_NEAR(f.ks(), 1.5 * maxLum - 0.5, 1e-12);
    EXPECT_NEAR(f.apply(pq1000), 1, 1e-4);
    EXPECT_NEAR(f.apply(1), 1, 1e-4); // beyond the source peak: clipped

    // Maps the knee back to a signal value; below it the EETF must match the plain decode divided
    // by the 100 target.
    double knee = f.ks() * (pq1000 - pq0) + pq0;
    for (double s : {0.1, 0.3, knee * 0.5, knee * 0.99}) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(f.apply(s), pqDecode(s) / 100, 1e-4 * std::max(1.0, pqDecode(s) / 100));
    }
    // Above the knee the curve rolls off monotonically towards the peak.
    double previous = f.apply(knee);
    for (double s = knee; s <= pq1000; s += 0.01) {
        double v = f.apply(s);
        EXPECT_GE(v, previous - 1e-9);
        EXPECT_LE(v, 1 + 1e-4);
        previous = v;
    }
    // The spline's end points.
    EXPECT_NEAR(Eotf::hermiteSpline(f.knots(), 0), f.ks(), 1e-12);
    EXPECT_NEAR(Eotf::hermiteSpline(f.knots(), 1), maxLum, 1e-12);
    EXPECT_NEAR(Eotf::hermiteSpline(f.knots(), 2), maxLum, 1e-12);
    EXPECT_EQ(Eotf::hermiteSpline(f.knots(), -0.5), 0);
}

TEST(Eotf, PqEetfLiftsSourceBlackToTargetBlack) {
    // With a source black of 0.005, minLum is negative and that black level maps to output 0.
    Eotf::PqBt23906Eetf f(0.005, 1000, 100);
    EXPECT_LT(f.minLum(), 0);
    EXPECT_NEAR(f.apply(Eotf::pqEncode(0.005)), 0, 1e-4);
    // The black lift pulls the peak down by b * (1 - maxLum)^4 only.
    EXPECT_NEAR(f.apply(Eotf::pqEncode(1000)), 1, 3e-3);
}

TEST(Eotf, PqEetfWithEqualPeaksClipsAtThePeak) {
    // With equal peaks maxLum is 1 and ks is 1, so there is no roll-off: 50 cd/m² gives 0.5, and
    // signals above the peak clip to 1.
    Eotf::PqBt23906Eetf f(0, 100, 100);
    EXPECT_DOUBLE_EQ(f.ks(), 1);
    EXPECT_NEAR(f.apply(Eotf::pqEncode(100)), 1, 1e-6);
    EXPECT_NEAR(f.apply(0.9), 1, 1e-6);
    EXPECT_NEAR(f.apply(Eotf::pqEncode(50)), 0.5, 1e-4);
}

TEST(Eotf, PqEetfRefusesAnEmptyRange) {
    // A source black equal to the source peak leaves no range, and construction throws
    // invalid_argument.
    EXPECT_THROW(Eotf::PqBt23906Eetf(100, 100, 100), std::invalid_argument);
}

} // namespace
