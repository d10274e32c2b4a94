#include <color/ColorDef.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Builds a ColorDef one field at a time, so table rows can state every field exactly, including a
// bpc of -1. Both rows that print "invalid" and the fresh default value carry that -1.
ColorDef def(ColorDef::Range r, ColorDef::Sampling s, ColorDef::Space sp, ColorDef::Standard st, int bpc) {
    ColorDef d;
    d.range = r;
    d.sampling = s;
    d.space = sp;
    d.standard = st;
    d.bpc = bpc;
    return d;
}

// One table row: the input text, the ColorDef that parse must return, and the exact toString
// output for that result.
struct ParseCase {
    char const* text;
    ColorDef expected;
    char const* printed;
};

TEST(ColorDef, FreshValueIsInvalidFullRgbRec709) {
    ColorDef d;
    // A fresh value has SamplingNone and bpc -1, while successful RGB parses come out as S444.
    EXPECT_EQ(d, def(ColorDef::Full, ColorDef::SamplingNone, ColorDef::RGB, ColorDef::Rec709, -1));
    EXPECT_EQ(ColorDef::toString(d), "invalid");
}

TEST(ColorDef, ParseAndPrintTable) {
    // The rows pin down the parser's edge cases. A bit depth counts only when "bpc" follows it,
    // with or without a space; a bare "10" or "10 bits" leaves the default 8. A count too large to
    // read also falls back to 8, while "0bpc" is kept but not printed. A failed parse keeps the
    // fields it read before failing: "RGB dciP3 full" keeps Rec709 with bpc -1, and "YCbCr 4:2:2
    // rec2020" keeps S422 and Rec2020. Lowercase "ycbcr" fails at once and gives the untouched
    // default.
    ParseCase const cases[] = {
        {"RGB rec709 full", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, 8),
         "RGB rec709 full 8bpc"},
        {"YCbCr rec709 limited", def(ColorDef::Limited, ColorDef::S444, ColorDef::YCbCr, ColorDef::Rec709, 8),
         "YCbCr 4:4:4 rec709 limited 8bpc"},
        {"YCbCr 4:2:2 rec709 limited 10 bpc",
         def(ColorDef::Limited, ColorDef::S422, ColorDef::YCbCr, ColorDef::Rec709, 10),
         "YCbCr 4:2:2 rec709 limited 10bpc"},
        {"YCbCr 4:2:2 rec709 limited 10",
         def(ColorDef::Limited, ColorDef::S422, ColorDef::YCbCr, ColorDef::Rec709, 8),
         "YCbCr 4:2:2 rec709 limited 8bpc"},
        {"\t CrYCb 4:2:0rec2020\tlimited12bpc",
         def(ColorDef::Limited, ColorDef::S420, ColorDef::CrYCb, ColorDef::Rec2020, 12),
         "CrYCb 4:2:0 rec2020 limited 12bpc"},
        {"RGB rec601 full 12bpc trailing words",
         def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec601, 12), "RGB rec601 full 12bpc"},
        {"RGB rec709 full 0bpc", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, 0),
         "RGB rec709 full"},
        {"RGB rec709 full -1bpc", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, -1),
         "invalid"},
        {"RGB rec709 full 99999999999bpc",
         def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, 8), "RGB rec709 full 8bpc"},
        {"RGB rec709 full 10 bits", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, 8),
         "RGB rec709 full 8bpc"},
        // Invalid: wrong case, unsupported standard, missing words.
        {"ycbcr rec709 full", ColorDef(), "invalid"},
        {"RGB dciP3 full", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, -1),
         "invalid"},
        {"RGB", def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, -1), "invalid"},
        {"YCbCr 4:2:2 rec2020", def(ColorDef::Full, ColorDef::S422, ColorDef::YCbCr, ColorDef::Rec2020, -1),
         "invalid"},
        {"", ColorDef(), "invalid"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        ColorDef parsed = ColorDef::parse(c.text);
        EXPECT_EQ(parsed, c.expected) << ColorDef::toString(parsed);
        EXPECT_EQ(ColorDef::toString(parsed), c.printed);
        // The round trip is limited to positive bpc because a bpc of 0 prints no count, and that
        // text would parse back as 8.
        if (parsed.valid() && parsed.bpc > 0) {
            EXPECT_EQ(ColorDef::parse(ColorDef::toString(parsed)), parsed);
        }
    }
}

TEST(ColorDef, PrintsOutOfRangeFieldsAsQuestionMarks) {
    ColorDef d = def(static_cast<ColorDef::Range>(7), static_cast<ColorDef::Sampling>(9),
                     static_cast<ColorDef::Space>(5), ColorDef::DciP3, 8);
    EXPECT_EQ(ColorDef::toString(d), "??? ??? dciP3 ??? 8bpc");
    std::ostringstream os;
    os << def(ColorDef::Limited, ColorDef::S422, ColorDef::YCbCr, ColorDef::Rec2020, 10);
    EXPECT_EQ(os.str(), "YCbCr 4:2:2 rec2020 limited 10bpc");
    // 4:4:4 is implied for RGB and left out.
    EXPECT_EQ(ColorDef::toString(def(ColorDef::Full, ColorDef::S444, ColorDef::RGB, ColorDef::Rec709, 8)),
              "RGB rec709 full 8bpc");
}

} // namespace
