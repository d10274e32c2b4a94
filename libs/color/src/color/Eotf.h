#pragma once

#include <vector>

// Transfer functions: signal value in [0, 1] to linear light. Immutable after
// construction, so any thread may evaluate them.
namespace Eotf {

class FunctionBase {
public:
    virtual ~FunctionBase() = default;
    // Linear light relative to the display white (scene-relative for HLG).
    virtual double apply(double signal) const = 0;
};

// IEC 61966-2-1 decoding.
class SRgb : public FunctionBase {
public:
    double apply(double signal) const override;
};

// Inverse BT.709 OETF, stretched so that a display of peakLuminance shows 1 at 1.
class HdrEotf : public FunctionBase {
public:
    explicit HdrEotf(double peakLuminance);
    double apply(double signal) const override;

    double peak() const { return peak_; }
    double scale() const { return scale_; }
    double normaliser() const { return normaliser_; }

private:
    double peak_;
    double scale_;
    double normaliser_;
};

// Inverse HLG OETF (scene light in [0, 1]).
class HlgEotf : public FunctionBase {
public:
    // peakLuminance is clamped to [100, 1000].
    explicit HlgEotf(double peakLuminance);
    double apply(double signal) const override;

    double peak() const { return peak_; }
    double beta() const { return beta_; }

private:
    double black_ = 0;
    double peak_;
    double gamma_ = 1.2;
    double beta_;
    double a_ = 0.17883277;
    double b_ = 0.28466892;
    double c_ = 0.559910729529562;
};

struct Knot {
    double x;
    double y;
    double slope;
};

// Cubic Hermite spline through knots sorted by x: 0 before the first knot, the
// last knot's y at or beyond it (0 without knots).
double hermiteSpline(std::vector<Knot> const& knots, double x);

// SMPTE ST 2084 inverse EOTF of an absolute luminance in cd/m².
double pqEncode(double luminance);

// BT.2390 EETF from the source range [Lb, Lw] to a display of peak Lmax, then the
// ST 2084 EOTF; 1.0 is the display peak.
class PqBt23906Eetf : public FunctionBase {
public:
    // Throws std::invalid_argument unless PQ(Lw) > PQ(Lb) and Lmax > 0, since the
    // mapping would divide by zero otherwise.
    PqBt23906Eetf(double sourceBlack, double sourcePeak, double targetPeak);
    double apply(double signal) const override;

    double sourceBlack() const { return lb_; }
    double sourcePeak() const { return lw_; }
    double targetPeak() const { return lmax_; }
    double pqBlack() const { return pqLb_; }
    double pqPeak() const { return pqLw_; }
    double minLum() const { return minLum_; }
    double maxLum() const { return maxLum_; }
    double ks() const { return ks_; }
    std::vector<Knot> const& knots() const { return knots_; }

private:
    double lb_;
    double lw_;
    double lmin_ = 0;
    double lmax_;
    double pqLb_;
    double pqLw_;
    double range_;
    double minLum_;
    double maxLum_;
    double ks_;
    double b_;
    std::vector<Knot> knots_;
};

} // namespace Eotf
