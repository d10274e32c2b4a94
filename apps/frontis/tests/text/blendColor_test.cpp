#include <text/blendColor.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(BlendColor, MixesInLinearLight) {
    struct Case {
        uint32_t colour, destination;
        uint8_t coverage;
        uint32_t expected;
    } const cases[] = {
        // Half coverage of white over nothing is sRGB 188, not 128; alpha alike.
        {0xFFFFFFFF, 0x00000000, 128, 0xBCBCBCBC},
        // Black at half over white: 187 from the other side of the curve.
        {0xFF000000, 0xFFFFFFFF, 128, 0xFFBBBBBB},
        {0x80FF4000, 0x00000000, 255, 0x80FF4000},
        {0xFF123456, 0xFFFEDCBA, 255, 0xFF123456},
        {0x00000000, 0xFF00FF00, 255, 0x00000000},
    };
    for (auto const& c : cases)
        EXPECT_EQ(blendColor(c.colour, c.destination, c.coverage), c.expected)
            << std::hex << c.colour << " over " << c.destination << " at " << std::dec << int(c.coverage);
}

TEST(BlendColor, NoCoverageKeepsEveryByte) {
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t const destination = v * 0x01010101u ^ 0x00FF00FFu;
        ASSERT_EQ(blendColor(0xFF7F3F1F, destination, 0), destination) << v;
    }
}

} // namespace
