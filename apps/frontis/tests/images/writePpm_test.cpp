/*
 * Checks writePpm, which writes 4-byte-per-pixel rows as a binary PPM and returns whether the file
 * was written. The PPM is a P6 header followed by three bytes per pixel, with the fourth byte
 * dropped. Each test writes into a fresh temporary directory through the WritePpm fixture and
 * compares the whole file with expectedFile. The stride cases cover zero, padded and negative
 * strides, where a negative stride means the rows are stored bottom-up.
 */
#include <images/writePpm.h>

#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class WritePpm : public ::testing::Test {
protected:
    std::string path(char const* name) const { return dir_.file(name); }

    static std::string read(std::string const& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testkit::TemporaryDirectory dir_{"ppm_test"};
};

// Pixel (x, y) of a 3 x 2 image: bytes x, y, 10 * x + y and a filler.
std::vector<unsigned char> image(int stridePad, bool bottomUp) {
    int const w = 3, h = 2, stride = w * 4 + stridePad;
    // Padding bytes are 0xEE, so any padding copied into the output breaks the comparison.
    std::vector<unsigned char> px(size_t(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Bottom-up storage puts image row y at buffer row h - 1 - y.
            unsigned char* p = &px[size_t(bottomUp ? h - 1 - y : y) * stride + x * 4];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(10 * x + y);
            // The filler 0xAA must never appear in the file.
            p[3] = 0xAA;
        }
    return px;
}

std::string expectedFile() {
    std::string s = "P6\n3 2 255\n";
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            s += char(x);
            s += char(y);
            s += char(10 * x + y);
        }
    return s;
}

} // namespace

TEST_F(WritePpm, RowOrderAndStrides) {
    struct Case {
        char const* name;
        int pad;
        bool bottomUp;
        int stride; // as passed
    } const cases[] = {
        {"stride 0 means width x 4", 0, false, 0},
        {"explicit width x 4", 0, false, 12},
        {"padded rows", 4, false, 16},
        {"negative stride is bottom-up", 0, true, -12},
        {"negative padded stride", 4, true, -16},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const px = image(c.pad, c.bottomUp);
        // A negative stride still points at the buffer's first row.
        EXPECT_TRUE(writePpm(path("a.ppm").c_str(), px.data(), 3, 2, c.stride));
        std::string const got = read(path("a.ppm"));
        EXPECT_EQ(got, expectedFile());
        // The 11 header bytes plus 3 x 2 pixels of 3 bytes each make 29 bytes in total.
        EXPECT_EQ(got.size(), std::string("P6\n3 2 255\n").size() + 18);
    }
}

TEST_F(WritePpm, ReplacesAnExistingFile) {
    { std::ofstream(path("b.ppm")) << std::string(1000, 'x'); }
    auto const px = image(0, false);
    EXPECT_TRUE(writePpm(path("b.ppm").c_str(), px.data(), 3, 2, 0));
    EXPECT_EQ(read(path("b.ppm")), expectedFile());
}

TEST_F(WritePpm, ZeroHeightWritesTheHeaderOnly) {
    unsigned char px[4] = {};
    EXPECT_TRUE(writePpm(path("c.ppm").c_str(), px, 1, 0, 0));
    EXPECT_EQ(read(path("c.ppm")), "P6\n1 0 255\n");
}

TEST_F(WritePpm, AFileThatCannotBeCreatedIsReported) {
    unsigned char px[4] = {};
    std::string const missing = path("missing/dir/d.ppm");
    EXPECT_FALSE(writePpm(missing.c_str(), px, 1, 1, 0));
    // A failed open leaves no file behind.
    EXPECT_FALSE(fs::exists(missing));
    // A directory in the way.
    fs::create_directory(path("e.ppm"));
    EXPECT_FALSE(writePpm(path("e.ppm").c_str(), px, 1, 1, 0));
    // A directory with the target name stays untouched.
    EXPECT_TRUE(fs::is_directory(path("e.ppm")));
}
