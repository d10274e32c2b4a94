/*
 * Pins the colour texts that parseColor accepts and rejects, the lowercase RRGGBBAA output of
 * formatColor and the fallback of layout::getColor. Colours compare as 32-bit ARGB values with
 * alpha in the top byte, while the text forms put alpha last.
 */
#include <layout/core/Color.h>

#include <gtest/gtest.h>

#include <zarn/test/LogCapture.h>

namespace {

// One accepted text with the ARGB value parseColor must return for it.
struct Accepted {
    char const* text;
    uint32_t color;
};

TEST(ParseColor, AcceptedForms) {
    // Colour percentages scale to 255 with the fraction dropped: 50% is 127.5, kept as 0x7F, and
    // 1% is 2.55, kept as 0x02, while an alpha of 0.5 comes out as 0x80. Channels above 255 keep
    // their low 8 bits, so 256 gives 0 and 4294967295 gives 255, while 4294967296 is rejected
    // below.
    Accepted const cases[] = {
        {"#fff", 0xFFFFFFFF},
        {"#f00", 0xFFFF0000},
        {"#f008", 0x88FF0000},
        {"#FF000080", 0x80FF0000},
        {"#123456", 0xFF123456},
        {"#aBcDeF", 0xFFABCDEF},
        {"rgba(0,0,0,0)", 0x00000000},
        {"rgb(255,255,255)", 0xFFFFFFFF},
        {" rgb( 1 , 2 , 3 ) ", 0xFF010203},
        {"\trgb(1,\n2,\r3)\f\v", 0xFF010203},
        {"rgb(100%,0%,0%)", 0xFFFF0000},
        {"rgb(100 %, 0 %, 0 %)", 0xFFFF0000},
        {"rgb(50%,50%,50%)", 0xFF7F7F7F},
        {"rgb(1%,1%,1%)", 0xFF020202},
        {"rgba(255,0,0,0.5)", 0x80FF0000},
        {"rgba(100%,0%,0%,0.5)", 0x80FF0000},
        {"rgba(100%,0%,0%,50%)", 0x80FF0000},
        {"rgba(1,2,3,.5)", 0x80010203},
        {"rgba(1,2,3,1.)", 0xFF010203},
        {"rgba(1,2,3,1e0)", 0xFF010203},
        {"rgba(1,2,3,5E-1)", 0x80010203},
        {"rgb(256,0,0)", 0xFF000000},
        {"rgb(0004294967295,0,0)", 0xFFFF0000},
        {"rgba(255,0,0,2)", 0xFEFF0000},  // 510: only the low 8 bits remain
        {"rgba(0,0,0,1e30)", 0x00000000}, // huge but finite: low 8 bits of the integer
        {"rgba(0%,0%,0%,4294967295%)", static_cast<uint32_t>(0)},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parseColor(c.text), c.color) << c.text;
}

TEST(ParseColor, RejectedTexts) {
    char const* const cases[] = {
        "#ffff0",
        "#ff",
        "#fffffff",
        "#fff ",
        " #fff",
        "#ggg",
        "#",
        "rgba(255,0,0,50%)",
        "rgba(255,0,0,-1)",
        "rgb(1,2,3,4)",
        "rgb(1%,2,3)",
        "RGB(1,2,3)",
        "rgb (1,2,3)",
        "rgb(1.5,2,3)",
        "rgb(+1,2,3)",
        "rgb(1,2,3) x",
        "rgb(4294967296,0,0)",
        "red",
        "",
        "   ",
        // Non-finite alphas have no byte value.
        "rgba(1,2,3,nan)",
        "rgba(1,2,3,inf)",
        "rgba(1,2,3,Infinity)",
        "rgba(1,2,3,1e39)",
        "rgba(1,2,3,1e999)",
    };
    // Each rejected text must throw a runtime_error with the fixed message; the catch checks the
    // message and rethrows so EXPECT_THROW still sees the exception.
    for (auto const* text : cases)
        EXPECT_THROW(
            {
                try {
                    parseColor(text);
                } catch (std::runtime_error const& e) {
                    EXPECT_STREQ(e.what(), "Failed to parse RGB") << text;
                    throw;
                }
            },
            std::runtime_error)
            << '"' << text << '"';
}

TEST(FormatColor, PrintsRgbaLowercase) {
    EXPECT_EQ(formatColor(0), "#00000000");
    EXPECT_EQ(formatColor(0xFF0A0B0C), "#0a0b0cff");
    EXPECT_EQ(formatColor(0x80FF0000), "#ff000080");
    EXPECT_EQ(formatColor(parseColor("#12345678")), "#12345678");
}

// A parsable colour logs nothing; an unparsable one logs its text under the layouts tag and yields
// opaque white.
TEST(GetColor, BadTextLogsAndGivesWhite) {
    zarn::test::LogCapture log(4);
    EXPECT_EQ(layout::getColor("#f00"), 0xFFFF0000u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(layout::getColor("red"), 0xFFFFFFFFu);
    EXPECT_NE(log.text().find("[Layouts] Failed to parse color 'red'"), std::string::npos) << log.text();
}

} // namespace
