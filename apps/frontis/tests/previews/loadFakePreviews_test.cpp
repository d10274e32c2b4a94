/*
 * Tests loadFakePreviews by writing one PPM file into a temporary picture folder, loading a fresh
 * table and checking that slot's entry and the single line logged. Each header case is either
 * loaded with its size, colour format and RGB565 pixels, or refused with a log line naming what
 * was parsed, at severity 4 for header failures and 2 for size or raster failures. The header may
 * use blanks, tabs, signs, CR or CRLF, and may carry a colour format after the maximum value.
 * Comments, another magic, 16-bit samples and bytes of 0x80 and above in the header are refused.
 */
#include <previews/loadFakePreviews.h>

#include <previewstest/PictureFolder.h>

#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using previewstest::bytesOf;
using previewstest::PictureFolder;

TEST(LoadFakePreviews, HeadersAndRasters) {
    ColorDef rgb8;
    rgb8.bpc = 8;
    // Four by two RGB pixels, 24 bytes: white, (8,4,8), black, red, green, blue, then two more.
    // Truncated to RGB565, (8,4,8) becomes 1<<11 | 1<<5 | 1 = 0x0821.
    std::string const pixels8 =
        bytesOf({255, 255, 255, 8, 4, 8, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6});
    // One header variant: what it is, the file's bytes, whether slot 0 loads, and the expected log
    // line, severity and parsed format.
    struct Case {
        char const* what;
        std::string bytes;
        bool loaded;
        char const* log; // the line logged, or "" for none
        // Successful loads log at 4, as do header parse failures; out-of-range sizes and short
        // rasters log at 2.
        int severity;
        // Refused cases carry ColorDef() only as a filler; the loop stops before it is compared.
        ColorDef format;
    } const cases[] = {
        {"plain", "P6\n4 2\n255\n" + pixels8, true,
         "[Previews] Loaded preview0.ppm (4 x 2) - RGB rec709 full 8bpc", 4, rgb8},
        {"blanks, tabs, signs and CRLF", "  P6\t+4 \r\n 2\n255\r\n" + pixels8, true,
         "[Previews] Loaded preview0.ppm (4 x 2) - RGB rec709 full 8bpc", 4, rgb8},
        {"CR alone", "P6 4 2 255\r" + pixels8, true,
         "[Previews] Loaded preview0.ppm (4 x 2) - RGB rec709 full 8bpc", 4, rgb8},
        {"a colour format", "P6 4 2 255 YCbCr 4:2:2 rec709 limited 10bpc\n" + pixels8, true,
         "[Previews] Loaded preview0.ppm (4 x 2) - YCbCr 4:2:2 rec709 limited 10bpc", 4,
         ColorDef::parse("YCbCr 4:2:2 rec709 limited 10bpc")},
        {"an incomplete colour format", "P6 4 2 255 YCbCr\n" + pixels8, true,
         "[Previews] Loaded preview0.ppm (4 x 2) - invalid", 4, ColorDef::parse("YCbCr")},
        {"another magic", "P5 4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P5 4 x 2 255 )", 4, ColorDef()},
        {"16-bit samples", "P6 4 2 65535\n" + pixels8 + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 2 65535 )", 4, ColorDef()},
        {"a comment", "P6\n# made by hand\n4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 0 x 0 0 )", 4, ColorDef()},
        {"no line end", "P6 4 2 255", false, "[Previews] Failed to load preview0.ppm (P6 4 x 2 255 )", 4,
         ColorDef()},
        {"empty", "", false, "[Previews] Failed to load preview0.ppm ( 0 x 0 0 )", 4, ColorDef()},
        {"no width", "P6 0 2 255\n", false,
         "[Previews] Failed to load preview0.ppm: 0 x 2 pixels (1 to 8192 each way)", 2, ColorDef()},
        {"negative", "P6 -4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm: -4 x 2 pixels (1 to 8192 each way)", 2, ColorDef()},
        {"too tall", "P6 1 8193 255\n", false,
         "[Previews] Failed to load preview0.ppm: 1 x 8193 pixels (1 to 8192 each way)", 2, ColorDef()},
        {"beyond 32 bits", "P6 4 99999999999 255\n", false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 0 0 )", 4, ColorDef()},
        // The largest header the size check lets through: refused before anything is allocated.
        {"short of its header", "P6 8192 8192 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm: the raster holds 24 of 201326592 bytes", 2, ColorDef()},
        {"one byte short", "P6 4 2 255\n" + pixels8.substr(1), false,
         "[Previews] Failed to load preview0.ppm: the raster holds 23 of 24 bytes", 2, ColorDef()},
        // Header bytes of 0x80 and above, wherever they stand, are no part of
        // any token (raster bytes are pixels, as above).
        {"the byte ff alone", "\xff", false, "[Previews] Failed to load preview0.ppm ( 0 x 0 0 )", 4,
         ColorDef()},
        {"the byte 80 alone", "\x80", false, "[Previews] Failed to load preview0.ppm ( 0 x 0 0 )", 4,
         ColorDef()},
        {"0xef before the magic", "\xefP6 4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm ( 0 x 0 0 )", 4, ColorDef()},
        {"0xb6 in the magic", "P6\xb6 4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 0 x 0 0 )", 4, ColorDef()},
        {"a no-break space as separator", std::string("P6\xa0") + "4 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 0 x 0 0 )", 4, ColorDef()},
        {"0xff in the width", "P6 4\xff 2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 0 0 )", 4, ColorDef()},
        {"0xb2 starting the height", std::string("P6 4 \xb2") + "2 255\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 0 0 )", 4, ColorDef()},
        {"0xb5 in the maximum value", "P6 4 2 25\xb5\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 2 25 )", 4, ColorDef()},
        {"0x80 before the line end", "P6 4 2 255\x80\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 2 255 )", 4, ColorDef()},
        {"UTF-8 in the colour format", "P6 4 2 255 RGB\xc2\xa0rec709 full 8bpc\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 2 255 RGB)", 4, ColorDef()},
        {"0xff ending the colour format", "P6 4 2 255 RGB rec709 full 8bpc\xff\n" + pixels8, false,
         "[Previews] Failed to load preview0.ppm (P6 4 x 2 255 RGB rec709 full 8bpc)", 4, ColorDef()},
    };
    // Each case gets its own folder, log capture and table, so no earlier case's file or line
    // leaks in.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        PictureFolder folder;
        folder.write("preview0.ppm", c.bytes);
        zarn::test::LogCapture log(5);
        FakePreviewPictures table;
        // The call reports true even when the only picture is refused; the outcome shows in the
        // entry and the log.
        EXPECT_TRUE(loadFakePreviews(table));
        EXPECT_EQ(table[0].loaded, c.loaded);
        // Only preview0.ppm exists, so exactly one line is expected: missing files log nothing.
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(log.lines()[0].text, c.log);
        EXPECT_EQ(log.lines()[0].severity, c.severity);
        // A refused picture must leave no pixels behind, including the 8192 x 8192 header rejected
        // before allocation.
        if (!c.loaded) {
            EXPECT_TRUE(table[0].pixels.empty());
            continue;
        }
        // Every loaded case has the same 4 x 2 header, so size and pixels are the same for all of
        // them.
        EXPECT_EQ(table[0].width, 4);
        EXPECT_EQ(table[0].height, 2);
        EXPECT_EQ(table[0].format, c.format);
        // The header names no transfer function; every loaded case expects PQ.
        EXPECT_EQ(table[0].eotf.function, EotfDef::Pq);
        ASSERT_EQ(table[0].pixels.size(), 8u);
        // The first pixel is white (255,255,255), so every channel is at its maximum: 0xFFFF.
        EXPECT_EQ(table[0].pixels[0], 0xFFFF);
        EXPECT_EQ(table[0].pixels[1], 0x0821);
        // Pixel 3 is pure red, 0xF800, and pixel 5 pure blue, 0x001F, showing red in the top five
        // bits and blue in the bottom five.
        EXPECT_EQ(table[0].pixels[3], 0xF800);
        EXPECT_EQ(table[0].pixels[5], 0x001F);
        // Slots without a file stay unloaded.
        for (std::size_t s = 1; s < table.size(); ++s)
            EXPECT_FALSE(table[s].loaded) << s; // missing: no word
    }
}

TEST(LoadFakePreviews, RasterStartsRightAfterTheLineEnd) {
    PictureFolder folder;
    // A first raster byte that reads as white space is still the raster's.
    folder.write("preview3.ppm", "P6\n1 1\n255\n" + bytesOf({0x0A, 0x20, 0x0D}));
    FakePreviewPictures table;
    // Only slot 3 is checked; the return value is not.
    loadFakePreviews(table);
    ASSERT_TRUE(table[3].loaded);
    // 0x0A>>3 = 1, 0x20>>2 = 8, 0x0D>>3 = 1, so 1<<11 | 8<<5 | 1 = 0x0901.
    EXPECT_EQ(table[3].pixels[0], 0x0901); // (0x0A, 0x20, 0x0D) in RGB565
}

} // namespace
