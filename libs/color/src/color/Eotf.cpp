/*
 * Evaluates the transfer functions: sRGB decoding, a scaled inverse BT.709 curve, inverse HLG, and
 * a BT.2390 tone map. The tone map is built on PQ encoding and decoding plus a Hermite spline
 * knee. Constructors compute the per-instance constants once, so apply() only reads members.
 */
#include <color/Eotf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Eotf {

namespace {

// ST 2084 constants, shared by pqEncode and the decoding step of PqBt23906Eetf::apply.
constexpr double kM1 = 0.1593017578125;
constexpr double kM2 = 78.84375;
constexpr double kC1 = 0.8359375;
constexpr double kC2 = 18.8515625;
constexpr double kC3 = 18.6875;

} // namespace

double SRgb::apply(double x) const {
    if (x <= 0.04045)
        return x / 12.92;
    return std::pow((x + 0.055) / 1.055, 2.4);
}

// r is the signal that peak/100 maps to under a 2.4 power, and n is what apply returns for r
// before dividing. Dividing by n therefore makes apply(1) come out at about 1. With a peak of 100,
// r and n are both 1.
HdrEotf::HdrEotf(double peakLuminance) : peak_(peakLuminance) {
    float r = std::pow(static_cast<float>(peak_ / 100.0), 0.41666666f);
    float n = std::pow((r + 0.099f) / 1.099f, 2.2222223f);
    scale_ = r;
    normaliser_ = n;
}

double HdrEotf::apply(double x) const {
    double y = x * scale_;
    if (y < 0.081)
        return y / 4.5 / normaliser_;
    return std::pow(static_cast<float>((y + 0.099) / 1.099), 2.2222223f) / normaliser_;
}

HlgEotf::HlgEotf(double peakLuminance) : peak_(std::clamp(peakLuminance, 100.0, 1000.0)) {
    beta_ = std::sqrt(3.0 * std::pow(black_ / peak_, 1.0 / gamma_));
}

double HlgEotf::apply(double x) const {
    double y = x * (1 - beta_) + beta_;
    // Written as !(y > 0) so that NaN returns 0 along with zero and negative values.
    if (!(y > 0))
        return 0;
    // At y = 0.5 this branch gives 0.25 / 3 ≈ 0.083, which is the value the exponential branch
    // starts from.
    if (y < 0.5) {
        float f = static_cast<float>(y);
        return f * f / 3.0;
    }
    if (y <= 1)
        return (std::exp((y - c_) / a_) + b_) / 12.0;
    return 1;
}

double hermiteSpline(std::vector<Knot> const& knots, double x) {
    // upper_bound finds the first knot whose x is greater than the argument. A value exactly on an
    // inner knot therefore evaluates the segment that starts there, with t = 0.
    auto it = std::upper_bound(knots.begin(), knots.end(), x,
                               [](double value, Knot const& k) { return value < k.x; });
    if (it == knots.end())
        return knots.empty() ? 0.0 : knots.back().y;
    if (it == knots.begin())
        return 0.0;
    Knot const& k0 = *(it - 1);
    Knot const& k1 = *it;
    double h = k1.x - k0.x;
    float t = static_cast<float>((x - k0.x) / h);
    float t2 = t * t;
    float t3 = t2 * t;
    // Cubic Hermite basis. Slopes are per unit of x, so multiplying by h converts them to per unit
    // of t.
    return (2 * t3 - 3 * t2 + 1) * k0.y + (t3 - 2 * t2 + t) * k0.slope * h + (3 * t2 - 2 * t3) * k1.y +
           (t3 - t2) * k1.slope * h;
}

double pqEncode(double luminance) {
    // At 10000 cd/m² y is 1, and c1 + c2 equals 1 + c3 (19.6875), so the result is exactly 1.
    double y = std::pow(luminance / 10000.0, kM1);
    return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

PqBt23906Eetf::PqBt23906Eetf(double sourceBlack, double sourcePeak, double targetPeak)
    : lb_(sourceBlack), lw_(sourcePeak), lmax_(targetPeak) {
    pqLb_ = pqEncode(lb_);
    pqLw_ = pqEncode(lw_);
    range_ = pqLw_ - pqLb_;
    if (!(range_ > 0) || !(lmax_ > 0))
        throw std::invalid_argument("PQ source range is empty");
    minLum_ = (pqEncode(lmin_) - pqLb_) / range_;
    maxLum_ = (pqEncode(lmax_) - pqLb_) / range_;
    // Knee start. A display peak at maxLum 0.8 gives KS 0.7; a maxLum of 1 gives KS 1.
    ks_ = 1.5 * maxLum_ - 0.5;
    b_ = minLum_;
    // The spline runs from (0, KS) with slope 1 - KS to (1, maxLum) with slope 0. apply maps [KS,
    // 1] onto t in [0, 1], so the slope per unit e1 at the knee is 1 and joins the linear part
    // smoothly.
    knots_ = {{0.0, ks_, 1.0 - ks_}, {1.0, maxLum_, 0.0}};
}

double PqBt23906Eetf::apply(double x) const {
    double e1 = std::max((x - pqLb_) / range_, 0.0);
    // With KS = 1 (display peak = source peak) the spline degenerates: clip.
    double e2 = e1 < ks_ ? e1 : hermiteSpline(knots_, ks_ < 1 ? (e1 - ks_) / (1 - ks_) : HUGE_VAL);
    float lift = static_cast<float>(1 - e2);
    float lift2 = lift * lift;
    // Black lift b·(1 - E2)^4: raises the bottom of the curve by minLum_ and fades out toward the
    // top.
    double e3 = e2 + b_ * (lift2 * lift2);
    double e4 = e3 * range_ + pqLb_;
    double v = std::pow(e4, 1 / kM2);
    double y = std::pow(std::max(v - kC1, 0.0) / (kC2 - kC3 * v), 1 / kM1);
    // Decodes PQ back to luminance in units of 10000 cd/m², then rescales so that a signal equal
    // to pqEncode(lmax_) gives 1.
    return y * 10000.0 / lmax_;
}

} // namespace Eotf
