/*
 * Builds the 3x3 matrix and the offset vectors that convert colours between RGB, YCbCr and CrYCb,
 * for Rec.601, Rec.709 and Rec.2020 weights, and between full and limited range. rgbToYCbCrMatrix
 * and yCbCrToRgbMatrix compute each standard's forward matrix and its LU inverse once and return
 * copies from static caches. colorConversion picks the space matrix, reorders channels by a
 * permutation for CrYCb, puts chroma centre offsets in sub for the source and add for the target,
 * folds range scaling into both, and finally hands the result to the caller's hooks.
 */
#include <color/ColorConversion.h>

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix_proxy.hpp>

#include <stdexcept>

namespace ublas = boost::numeric::ublas;

namespace {

// Limited range in 10-bit codes: black at 64, luma spanning 876 codes (up to 940) and chroma 896
// codes (up to 960), each divided by 1023.
constexpr double kBlack = 64.0 / 1023.0;
constexpr double kLumaScale = 876.0 / 1023.0;
constexpr double kChromaScale = 896.0 / 1023.0;

struct Weights {
    double kr;
    double kb;
};

// The default branch serves Rec709 and any other standard value; kg is derived as 1 - kr - kb.
Weights weightsOf(ColorDef::Standard standard) {
    switch (standard) {
    case ColorDef::Rec601:
        return {0.299, 0.114};
    case ColorDef::Rec2020:
        return {0.2627, 0.0593};
    default:
        return {0.2126, 0.0722};
    }
}

// Indices must follow the cache arrays' order (Rec601, Rec709, Rec2020); unlisted standards map to
// 1, matching weightsOf's default.
int cacheIndex(ColorDef::Standard standard) {
    switch (standard) {
    case ColorDef::Rec601:
        return 0;
    case ColorDef::Rec2020:
        return 2;
    default:
        return 1;
    }
}

// Rows give Y, Cb, Cr with chroma centred on zero: for Rec709 kg = 0.7152, and white (1,1,1)
// yields Y = 1 while the Cb row sums to -(1 - kb) / (2(1 - kb)) + 0.5 = 0.
ColorMatrix forward(ColorDef::Standard standard) {
    Weights w = weightsOf(standard);
    double kg = 1.0 - w.kr - w.kb;
    ColorMatrix f;
    f(0, 0) = w.kr;
    f(0, 1) = kg;
    f(0, 2) = w.kb;
    f(1, 0) = -w.kr / (2 * (1 - w.kb));
    f(1, 1) = -kg / (2 * (1 - w.kb));
    f(1, 2) = 0.5;
    f(2, 0) = 0.5;
    f(2, 1) = -kg / (2 * (1 - w.kr));
    f(2, 2) = -w.kb / (2 * (1 - w.kr));
    return f;
}

// lu_factorize returns nonzero for a singular matrix; lu_substitute then solves against the
// identity's columns, leaving the inverse in inv.
ColorMatrix invert(ColorMatrix const& m) {
    ublas::matrix<double> a(m);
    ublas::permutation_matrix<std::size_t> pm(a.size1());
    if (ublas::lu_factorize(a, pm) != 0)
        throw std::logic_error("colour matrix is singular");
    ublas::matrix<double> inv = ublas::identity_matrix<double>(a.size1());
    ublas::lu_substitute(a, pm, inv);
    return ColorMatrix(inv);
}

ColorMatrix diagonal(double a, double b, double c) {
    ColorMatrix d = ublas::zero_matrix<double>(3, 3);
    d(0, 0) = a;
    d(1, 1) = b;
    d(2, 2) = c;
    return d;
}

// (Y, Cb, Cr) -> (Cr, Y, Cb).
ColorMatrix permutation() {
    ColorMatrix p = ublas::zero_matrix<double>(3, 3);
    p(0, 2) = 1;
    p(1, 0) = 1;
    p(2, 1) = 1;
    return p;
}

ColorMatrix product(ColorMatrix const& a, ColorMatrix const& b) {
    return ublas::prod(a, b);
}

// Positions of the chroma components in a space's order.
void addChromaCentre(ColorVector& v, ColorDef::Space space) {
    if (space == ColorDef::YCbCr) {
        v(1) += 0.5;
        v(2) += 0.5;
    } else if (space == ColorDef::CrYCb) {
        v(0) += 0.5;
        v(2) += 0.5;
    }
}

} // namespace

// Identity with zero offsets is what colorConversion keeps for same-space pairs such as RGB to
// RGB.
ColorConversion::ColorConversion()
    : matrix(ublas::identity_matrix<double>(3)), add(ublas::zero_vector<double>(3)),
      sub(ublas::zero_vector<double>(3)) {}

ColorMatrix rgbToYCbCrMatrix(ColorDef::Standard standard) {
    // The static array is built once on first call; each call returns a copy.
    static ColorMatrix const cache[3] = {forward(ColorDef::Rec601), forward(ColorDef::Rec709),
                                         forward(ColorDef::Rec2020)};
    return cache[cacheIndex(standard)];
}

ColorMatrix yCbCrToRgbMatrix(ColorDef::Standard standard) {
    static ColorMatrix const cache[3] = {invert(rgbToYCbCrMatrix(ColorDef::Rec601)),
                                         invert(rgbToYCbCrMatrix(ColorDef::Rec709)),
                                         invert(rgbToYCbCrMatrix(ColorDef::Rec2020))};
    return cache[cacheIndex(standard)];
}

ColorConversion colorConversion(InputCoefficients const& hooks, ColorDef const& target,
                                ColorDef const& source) {
    ColorConversion conv;
    ColorMatrix const p = permutation();
    ColorMatrix const pt = ublas::trans(p);

    using S = ColorDef::Space;
    S from = source.space;
    S to = target.space;
    // product(p, M) converts first and then reorders, while product(Minv, pt) reorders CrYCb to
    // YCbCr before inverting.
    if (from == S::RGB && to == S::YCbCr)
        conv.matrix = rgbToYCbCrMatrix(source.standard);
    else if (from == S::RGB && to == S::CrYCb)
        conv.matrix = product(p, rgbToYCbCrMatrix(source.standard));
    else if (from == S::YCbCr && to == S::CrYCb)
        conv.matrix = p;
    else if (from == S::CrYCb && to == S::YCbCr)
        conv.matrix = pt;
    else if (from == S::YCbCr && to == S::RGB)
        conv.matrix = yCbCrToRgbMatrix(source.standard);
    else if (from == S::CrYCb && to == S::RGB)
        conv.matrix = product(yCbCrToRgbMatrix(source.standard), pt);

    addChromaCentre(conv.sub, from);
    addChromaCentre(conv.add, to);

    using R = ColorDef::Range;
    // Ranges other than Full or Limited, or equal ranges, skip range scaling entirely.
    bool rangesKnown = (source.range == R::Full || source.range == R::Limited) &&
                       (target.range == R::Full || target.range == R::Limited);
    if (rangesKnown && source.range != target.range) {
        // Full to limited scales the output channels in target order and lifts luma (all three for
        // RGB) by black: full Y = 1 becomes 876/1023 + 64/1023 = 940/1023.
        if (source.range == R::Full) {
            switch (to) {
            case S::YCbCr:
                conv.matrix = product(diagonal(kLumaScale, kChromaScale, kChromaScale), conv.matrix);
                conv.add(0) += kBlack;
                break;
            case S::CrYCb:
                conv.matrix = product(diagonal(kChromaScale, kLumaScale, kChromaScale), conv.matrix);
                conv.add(1) += kBlack;
                break;
            default:
                conv.matrix = product(diagonal(kLumaScale, kLumaScale, kLumaScale), conv.matrix);
                for (int i = 0; i < 3; ++i)
                    conv.add(i) += kBlack;
                break;
            }
        } else {
            // Limited to full scales on the input side, so the inverse diagonal multiplies from
            // the right and black goes into sub at the source's luma position.
            ColorMatrix const yuvInverse = diagonal(1 / kLumaScale, 1 / kChromaScale, 1 / kChromaScale);
            switch (from) {
            case S::YCbCr:
                conv.matrix = product(conv.matrix, yuvInverse);
                conv.sub(0) += kBlack;
                break;
            case S::CrYCb:
                // p * D * pt reorders the YCbCr diagonal into CrYCb order, giving (1/kChromaScale,
                // 1/kLumaScale, 1/kChromaScale).
                conv.matrix = product(conv.matrix, product(product(p, yuvInverse), pt));
                conv.sub(1) += kBlack;
                break;
            default:
                conv.matrix = product(conv.matrix, diagonal(1 / kLumaScale, 1 / kLumaScale, 1 / kLumaScale));
                for (int i = 0; i < 3; ++i)
                    conv.sub(i) += kBlack;
                break;
            }
        }
    }

    // Hooks see the finished space, offset and range result and may change it in place for the
    // target space and standard.
    hooks.adjust(conv, target.space, target.standard);
    return conv;
}
