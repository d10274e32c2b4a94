#include <previews/loadFakePreviews.h>

#include "CaptureTest.h"

#include <previewstest/PreviewInputs.h>

#include <zarn/logger/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using capturetest::CaptureTest;

// Runs in a fresh temporary folder, the working directory the pictures are
// read from, and goes back at the end.
class InPictureFolder {
public:
    InPictureFolder() : previous_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "fake_previews.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        fs::current_path(folder_);
    }
    ~InPictureFolder() {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    InPictureFolder(InPictureFolder const&) = delete;
    InPictureFolder& operator=(InPictureFolder const&) = delete;

    void write(std::string const& name, std::string const& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
    }

private:
    fs::path previous_;
    fs::path folder_;
};

std::string raster(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

TEST(LoadFakePreviews, HeadersAndRasters) {
    ColorDef rgb8;
    rgb8.bpc = 8;
    std::string const pixels8 =
        raster({255, 255, 255, 8, 4, 8, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6});
    struct Case {
        char const* what;
        std::string bytes;
        bool loaded;
        char const* log; // the line logged, or "" for none
        int severity;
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
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        InPictureFolder folder;
        folder.write("preview0.ppm", c.bytes);
        zarn::test::LogCapture log(5);
        FakePreviewPictures table;
        EXPECT_TRUE(loadFakePreviews(table));
        EXPECT_EQ(table[0].loaded, c.loaded);
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(log.lines()[0].text, c.log);
        EXPECT_EQ(log.lines()[0].severity, c.severity);
        if (!c.loaded) {
            EXPECT_TRUE(table[0].pixels.empty());
            continue;
        }
        EXPECT_EQ(table[0].width, 4);
        EXPECT_EQ(table[0].height, 2);
        EXPECT_EQ(table[0].format, c.format);
        EXPECT_EQ(table[0].eotf.function, EotfDef::Pq);
        ASSERT_EQ(table[0].pixels.size(), 8u);
        EXPECT_EQ(table[0].pixels[0], 0xFFFF);
        EXPECT_EQ(table[0].pixels[1], 0x0821);
        EXPECT_EQ(table[0].pixels[3], 0xF800);
        EXPECT_EQ(table[0].pixels[5], 0x001F);
        for (std::size_t s = 1; s < table.size(); ++s)
            EXPECT_FALSE(table[s].loaded) << s; // missing: no word
    }
}

TEST(LoadFakePreviews, RasterStartsRightAfterTheLineEnd) {
    InPictureFolder folder;
    // A first raster byte that reads as white space is still the raster's.
    folder.write("preview3.ppm", "P6\n1 1\n255\n" + raster({0x0A, 0x20, 0x0D}));
    FakePreviewPictures table;
    loadFakePreviews(table);
    ASSERT_TRUE(table[3].loaded);
    EXPECT_EQ(table[3].pixels[0], previewstest::rgb565(0x0A, 0x20, 0x0D));
}

TEST_F(CaptureTest, FakeInputsShowTheirPictures) {
    InPictureFolder folder;
    // Slot 2: a 4 x 2 picture in the slot's corner; the rest of the image stays black.
    folder.write("preview2.ppm", "P6\n4 2\n255\n" + raster({255, 255, 255, 8, 4, 8,   0, 0, 0, 255, 0, 0,
                                                            0,   255, 0,   0, 0, 255, 1, 2, 3, 4,   5, 6}));
    folder.write("preview4.ppm", "P5 1 1 255\n" + raster({0}));
    previews = make(nullptr, "", SystemRoot(), false, true);
    // Frames read slots 1, 2, 3, ... in turn. A slot refresh may come in
    // between and give slot 2 its input's colours; its next fill restores
    // the picture's, so they are checked right after the frame that read it.
    auto const readUntil = [&](int n) {
        for (int i = 0; i < 8; ++i)
            if (previews->update(nullptr, nullptr) == n)
                return true;
        return false;
    };
    ASSERT_TRUE(readUntil(2));
    EXPECT_EQ(slot(2).eotf.function, EotfDef::Pq);
    EXPECT_EQ(slot(2).format.bpc, 8);
    ASSERT_TRUE(slot(2).texture);
    auto const pixels = previewstest::texturePixels(*slot(2).texture);
    ASSERT_EQ(pixels.size(), std::size_t(1920) * 1080);
    EXPECT_EQ(pixels[0], 0xFFFF);
    EXPECT_EQ(pixels[1], 0x0821);
    EXPECT_EQ(pixels[1920 + 1], 0x001F);
    EXPECT_EQ(pixels[4], 0);
    EXPECT_EQ(pixels[2 * 1920], 0);
    ASSERT_TRUE(readUntil(4));
    // Slot 4's file is refused: its pattern (vertical bands at phase 0) shows.
    auto const bands = previewstest::texturePixels(*slot(4).texture);
    EXPECT_EQ(bands[0], 0);
    EXPECT_NE(bands[1919], 0);
}

} // namespace
