/*
 * Checks colorConversion and the per-standard matrices against values worked out by hand. The
 * convert helper applies the affine formula to one pixel, so tests can compare whole colours as
 * well as single matrix entries. The cases cover range changes, reordering between YCbCr and
 * CrYCb, an unknown target range, and when the adjust() hook is called.
 */
#include <color/ColorConversion.h>

#include <gtest/gtest.h>

#include <array>

namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

// bpc 8 makes the definition valid. Sampling is left at its default because the conversion ignores
// it.
ColorDef def(ColorDef::Range r, ColorDef::Space sp, ColorDef::Standard st) {
    ColorDef d;
    d.range = r;
    d.space = sp;
    d.standard = st;
    d.bpc = 8;
    return d;
}

ColorDef const kDisplay = def(ColorDef::Full, ColorDef::RGB, ColorDef::Rec709);

// Same formula as ColorConversion: out[r] = add[r] + sum over k of matrix(r,k) · (in[k] - sub[k]).
Vec convert(ColorConversion const& c, Vec in) {
    Vec out{};
    for (int r = 0; r < 3; ++r) {
        out[r] = c.add(r);
        for (int k = 0; k < 3; ++k)
            out[r] += c.matrix(r, k) * (in[k] - c.sub(k));
    }
    return out;
}

void expectMatrix(ColorMatrix const& m, Mat const& expected, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(m(r, k), expected[r][k], tolerance) << "at " << r << "," << k;
}

void expectVec(Vec const& v, Vec const& expected, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i], expected[i], tolerance) << "at " << i;
}

void expectVec(ColorVector const& v, Vec const& expected) {
    expectVec(Vec{v(0), v(1), v(2)}, expected);
}

TEST(ColorConversion, InverseMatricesToSixDecimals) {
    struct {
        ColorDef::Standard standard;
        Mat inverse;
    } const cases[] = {
        {ColorDef::Rec709, {{{1, 0, 1.5748}, {1, -0.187324, -0.468124}, {1, 1.8556, 0}}}},
        {ColorDef::Rec601, {{{1, 0, 1.402}, {1, -0.344136, -0.714136}, {1, 1.772, 0}}}},
        {ColorDef::Rec2020, {{{1, 0, 1.4746}, {1, -0.164553, -0.571353}, {1, 1.8814, 0}}}},
        {ColorDef::DciP3, {{{1, 0, 1.5748}, {1, -0.187324, -0.468124}, {1, 1.8556, 0}}}},
    };
    // Expected Rec709 inverse: the Cr factor of the R row is 2(1 - 0.2126) = 1.5748 and the Cb
    // factor of the B row is 2(1 - 0.0722) = 1.8556. dciP3 repeats the Rec709 numbers.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.standard);
        expectMatrix(yCbCrToRgbMatrix(c.standard), c.inverse, 5e-7);
        ColorMatrix roundTrip =
            boost::numeric::ublas::prod(yCbCrToRgbMatrix(c.standard), rgbToYCbCrMatrix(c.standard));
        // The inverse times the forward matrix must be the identity to rounding error.
        expectMatrix(roundTrip, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1e-12);
    }
    // Forward rows Y, Cb, Cr: a wrongly ordered (transposed) matrix fails here.
    expectMatrix(rgbToYCbCrMatrix(ColorDef::Rec709),
                 {{{0.2126, 0.7152, 0.0722},
                   {-0.2126 / 1.8556, -0.7152 / 1.8556, 0.5},
                   {0.5, -0.7152 / 1.5748, -0.0722 / 1.5748}}},
                 1e-12);
}

TEST(ColorConversion, IdentityForTheDisplayFormat) {
    ColorConversion c = colorConversion(InputCoefficients(), kDisplay, kDisplay);
    // The same format on both sides must give exactly the identity with no offsets, hence
    // tolerance 0.
    expectMatrix(c.matrix, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0);
    expectVec(c.add, {0, 0, 0});
    expectVec(c.sub, {0, 0, 0});
}

TEST(ColorConversion, SourcesToTheDisplay) {
    // 10-bit limited-range levels: black at 64/1023 and white at 940/1023, a luma span of
    // 876/1023.
    double const y16 = 64.0 / 1023, yWhite = 940.0 / 1023;
    // In the CrYCb case, Cr at 0.5 + 448/1023 is half of the 896/1023 chroma span and Y is 438/876
    // of the luma span. Both therefore read as full-range 0.5, giving R = 0.5 + 1.402 · 0.5. In
    // the limited RGB case, 0.5 maps to (0.5 - 64/1023) · 1023/876.
    struct {
        char const* name;
        ColorDef source;
        Vec sub;
        std::vector<std::pair<Vec, Vec>> pixels;
    } const cases[] = {
        {"full YCbCr 709",
         def(ColorDef::Full, ColorDef::YCbCr, ColorDef::Rec709),
         {0, 0.5, 0.5},
         {{{1, 0.5, 0.5}, {1, 1, 1}}, {{0.5, 0.5, 1.0}, {0.5 + 1.5748 * 0.5, 0.5 - 0.468124 * 0.5, 0.5}}}},
        {"limited YCbCr 709",
         def(ColorDef::Limited, ColorDef::YCbCr, ColorDef::Rec709),
         {y16, 0.5, 0.5},
         {{{yWhite, 0.5, 0.5}, {1, 1, 1}}, {{y16, 0.5, 0.5}, {0, 0, 0}}}},
        // Read in the order Cr, Y, Cb.
        {"limited CrYCb 601",
         def(ColorDef::Limited, ColorDef::CrYCb, ColorDef::Rec601),
         {0.5, y16, 0.5},
         {{{0.5, yWhite, 0.5}, {1, 1, 1}},
          {{0.5 + 448.0 / 1023, y16 + 438.0 / 1023, 0.5}, {0.5 + 1.402 * 0.5, 0.5 - 0.714136 * 0.5, 0.5}}}},
        {"limited RGB",
         def(ColorDef::Limited, ColorDef::RGB, ColorDef::Rec2020),
         {y16, y16, y16},
         {{{yWhite, y16, 0.5}, {1, 0, (0.5 - y16) * 1023 / 876}}}},
        {"full YCbCr dciP3 uses 709",
         def(ColorDef::Full, ColorDef::YCbCr, ColorDef::DciP3),
         {0, 0.5, 0.5},
         {{{0.5, 0.5, 1.0}, {0.5 + 1.5748 * 0.5, 0.5 - 0.468124 * 0.5, 0.5}}}},
    };
    // Every case targets kDisplay, so add stays 0 and only sub carries the source offsets.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ColorConversion conv = colorConversion(InputCoefficients(), kDisplay, c.source);
        expectVec(conv.sub, c.sub);
        expectVec(conv.add, {0, 0, 0});
        for (auto const& [in, out] : c.pixels)
            expectVec(convert(conv, in), out, 1e-6);
    }
}

TEST(ColorConversion, MatricesOfRangeChanges) {
    // Limited spans: 876/1023 for luma and 896/1023 for chroma.
    double const luma = 876.0 / 1023, chroma = 896.0 / 1023, black = 64.0 / 1023;
    ColorMatrix inv601 = yCbCrToRgbMatrix(ColorDef::Rec601);
    ColorConversion c = colorConversion(InputCoefficients(), kDisplay,
                                        def(ColorDef::Limited, ColorDef::CrYCb, ColorDef::Rec601));
    // F^-1 * diag(1/luma, 1/chroma, 1/chroma) * P^T: column k of the result comes
    // from source component k in the order Cr, Y, Cb.
    for (int r = 0; r < 3; ++r) {
        // Column 0 reads Cr, so it takes column 2 of the inverse divided by the chroma span. The
        // reordering only moves columns.
        EXPECT_NEAR(c.matrix(r, 0), inv601(r, 2) / chroma, 1e-12);
        EXPECT_NEAR(c.matrix(r, 1), inv601(r, 0) / luma, 1e-12);
        EXPECT_NEAR(c.matrix(r, 2), inv601(r, 1) / chroma, 1e-12);
    }

    ColorMatrix fwd2020 = rgbToYCbCrMatrix(ColorDef::Rec2020);
    // The expected rows come from Rec2020, the source's standard, even though the target names
    // Rec709.
    ColorConversion toLimited =
        colorConversion(InputCoefficients(), def(ColorDef::Limited, ColorDef::YCbCr, ColorDef::Rec709),
                        def(ColorDef::Full, ColorDef::RGB, ColorDef::Rec2020));
    double const scale[3] = {luma, chroma, chroma};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(toLimited.matrix(r, k), scale[r] * fwd2020(r, k), 1e-12);
    expectVec(toLimited.add, {black, 0.5, 0.5});
    expectVec(toLimited.sub, {0, 0, 0});

    ColorConversion toCrYCb =
        colorConversion(InputCoefficients(), def(ColorDef::Limited, ColorDef::CrYCb, ColorDef::Rec709),
                        def(ColorDef::Full, ColorDef::RGB, ColorDef::Rec709));
    expectVec(toCrYCb.add, {0.5, black, 0.5});
    // White: Y = 1 scales to 876/1023 and gains 64/1023, giving 940/1023. Both chroma values stay
    // at the 0.5 offset.
    expectVec(convert(toCrYCb, {1, 1, 1}), {0.5, 940.0 / 1023, 0.5}, 1e-9);

    ColorConversion toLimitedRgb =
        colorConversion(InputCoefficients(), def(ColorDef::Limited, ColorDef::RGB, ColorDef::Rec709),
                        def(ColorDef::Full, ColorDef::YCbCr, ColorDef::Rec709));
    expectVec(toLimitedRgb.add, {black, black, black});
    // Full-range YCbCr white (1, 0.5, 0.5) lands on limited white 940/1023 in all three channels.
    expectVec(convert(toLimitedRgb, {1, 0.5, 0.5}), {940.0 / 1023, 940.0 / 1023, 940.0 / 1023}, 1e-9);
}

TEST(ColorConversion, ChromaReorderAndUnknownRange) {
    ColorConversion c =
        colorConversion(InputCoefficients(), def(ColorDef::Full, ColorDef::CrYCb, ColorDef::Rec709),
                        def(ColorDef::Full, ColorDef::YCbCr, ColorDef::Rec709));
    // sub clears the chroma offset at source positions 1 and 2 (Cb, Cr). add restores it at target
    // positions 0 and 2 (Cr, Cb).
    expectVec(c.sub, {0, 0.5, 0.5});
    expectVec(c.add, {0.5, 0, 0.5});
    // Y, Cb, Cr = 0.1, 0.2, 0.3 come out in the order Cr, Y, Cb.
    expectVec(convert(c, {0.1, 0.2, 0.3}), {0.3, 0.1, 0.2});

    ColorConversion back =
        colorConversion(InputCoefficients(), def(ColorDef::Full, ColorDef::YCbCr, ColorDef::Rec709),
                        def(ColorDef::Full, ColorDef::CrYCb, ColorDef::Rec709));
    expectVec(convert(back, {0.3, 0.1, 0.2}), {0.1, 0.2, 0.3});

    // With an unknown target range the test expects no range change, even from a limited source.
    ColorDef unknownTarget = def(ColorDef::RangeUnknown, ColorDef::RGB, ColorDef::Rec709);
    ColorConversion noRange = colorConversion(InputCoefficients(), unknownTarget,
                                              def(ColorDef::Limited, ColorDef::RGB, ColorDef::Rec709));
    expectMatrix(noRange.matrix, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0);
    expectVec(noRange.sub, {0, 0, 0});
}

TEST(ColorConversion, HookAdjustsLastWithTheTarget) {
    struct Hook : InputCoefficients {
        mutable int calls = 0;
        mutable ColorDef::Space space{};
        mutable ColorDef::Standard standard{};
        mutable double seenSub = -1;
        void adjust(ColorConversion& c, ColorDef::Space sp, ColorDef::Standard st) const override {
            ++calls;
            space = sp;
            standard = st;
            seenSub = c.sub(1);
            // Writing add(0) here and finding it kept in the result shows adjust() runs after
            // every other step.
            c.add(0) = 0.25;
        }
    } hook;
    ColorConversion c = colorConversion(hook, def(ColorDef::Full, ColorDef::RGB, ColorDef::Rec2020),
                                        def(ColorDef::Full, ColorDef::YCbCr, ColorDef::Rec601));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.space, ColorDef::RGB);
    EXPECT_EQ(hook.standard, ColorDef::Rec2020);
    // sub(1) is already 0.5 inside the hook, so the chroma offsets are in place before adjust() is
    // called.
    EXPECT_DOUBLE_EQ(hook.seenSub, 0.5);
    EXPECT_DOUBLE_EQ(c.add(0), 0.25);
    // The base hook reports 0 for both queries.
    InputCoefficients base;
    EXPECT_EQ(base.kind(), 0);
    EXPECT_EQ(base.revision(), 0);
}

} // namespace
