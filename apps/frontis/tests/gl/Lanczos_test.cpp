/*
 * Tests the Lanczos scaling program in two layers: the tap and step arithmetic in tapCount and
 * steps, and real resampling of grey rows in a GL context. resample packs the rows into one RGBA
 * texture and builds the program with Lanczos::create from the source size, destination size and
 * allocated width. It then draws transposed into a framebuffer whose columns are the input rows.
 * The pixel checks require flat levels to stay flat, enlarged ramps to rise steadily within range,
 * and equal sizes to reproduce the source. create also logs its values at debug level and loads
 * step uniforms, which are read back.
 */
#include <gl/programs/Lanczos.h>

#include <gl/GlFBOBinding.h>
#include <gl/GlTexture.h>
#include <gltest/GlTestContext.h>

#include <zarn/logger/logger>

#include <gmock/gmock.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

using gltest::GlTest;

using programs::Lanczos;

TEST(LanczosTaps, TapTable) {
    struct {
        int source, destination, allocated;
        int taps;
        float stepf;
        int step;
        float blur, tapStep, unifStep;
    } const cases[] = {
        {1920, 400, 2048, 15, 0.342857f, 1, 0.85f, 0.177083f, 1.0f / 2048},
        {400, 400, 512, 3, 0.5f, 1, 1.0f, 1.0f, 1.0f / 512},
        {300, 200, 512, 5, 0.375f, 1, 0.85f, 0.566667f, 1.0f / 512},
        {330, 300, 512, 4, 0.366667f, 1, 0.9f, 0.818182f, 1.0f / 512},
        {4000, 100, 4096, 21, 2.0f, 2, 0.85f, 0.0425f, 2.0f / 4096},
        {1920, 270, 2048, 21, 0.355556f, 1, 0.85f, 0.119531f, 1.0f / 2048},
        // Enlargements measure the kernel in source pixels.
        {200, 400, 256, 3, 0.25f, 1, 1.0f, 1.0f, 1.0f / 256},
        {16, 48, 16, 3, 0.166667f, 1, 1.0f, 1.0f, 1.0f / 16},
    };
    // In these rows stepf is ratio / (taps - 1), e.g. 4.8 / 14 = 0.342857; unifStep is step /
    // allocated; and for reductions tapStep is blur * step / ratio, e.g. 0.85 / 4.8 = 0.177083 and
    // 0.85 * 2 / 40 = 0.0425.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.destination));
        // Here the tap count is A times the reduction ratio rounded up, capped at 21: 4.8 * 3 =
        // 14.4 gives 15, and 40 * 3 gives 21.
        int taps = Lanczos::tapCount(c.source, c.destination, 3, 21);
        EXPECT_EQ(taps, c.taps);
        Lanczos::Steps s = Lanczos::steps(c.source, c.destination, c.allocated, taps);
        EXPECT_FLOAT_EQ(s.ratio, static_cast<float>(c.source) / c.destination);
        EXPECT_NEAR(s.stepf, c.stepf, 1e-6);
        EXPECT_EQ(s.step, c.step);
        EXPECT_NEAR(s.blur, c.blur, 1e-6);
        EXPECT_NEAR(s.tapStep, c.tapStep, 1e-6);
        EXPECT_FLOAT_EQ(s.unifStep, c.unifStep);
    }
    // A = 1 at equal sizes gives 2, the smallest count seen here.
    EXPECT_EQ(Lanczos::tapCount(1000, 1000, 1, 21), 2);
    // An empty destination is left to the caller to skip, but computes without fault.
    EXPECT_EQ(Lanczos::steps(100, 0, 128, 21).step, 1);
    EXPECT_EQ(Lanczos::steps(0, 0, 128, 21).step, 1);
    EXPECT_EQ(Lanczos::tapCount(0, 0, 3, 21), 2);
    EXPECT_EQ(Lanczos::tapCount(700, 100, 3, 21), 21);
}

class LanczosPixels : public GlTest {
protected:
    // Resamples grey rows of equal width to dst pixels with one transposed pass,
    // as the preview scaler's first pass does; returns one output row per input row.
    std::vector<std::vector<int>> resample(std::vector<std::vector<std::uint8_t>> const& rows, int dst) {
        int src = static_cast<int>(rows.front().size());
        int count = static_cast<int>(rows.size());
        std::vector<std::uint8_t> rgba;
        for (auto const& row : rows)
            for (auto v : row)
                rgba.insert(rgba.end(), {v, v, v, 255});
        GlTexture source(GL_RGBA, src, count, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // Nearest filtering keeps texels apart, so all smoothing comes from the Lanczos taps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The target is count wide and dst tall because the transposed draw turns source columns
        // into output rows.
        GlFBO target(count, dst);
        // The allocated width sets the per-tap texture step as step / allocWidth.
        auto program = Lanczos::create(ortho(count, dst), src, dst, source.allocWidth, 3, 21);
        {
            GlFBOBinding binding(&target);
            source.draw(*program, {0, 0, static_cast<float>(count), static_cast<float>(dst)}, true);
        }
        // Turned about the diagonal: input row r is output column r.
        std::vector<std::uint8_t> pixels = readPixels(target);
        std::vector<std::vector<int>> out(rows.size());
        for (int y = 0; y < dst; ++y)
            for (int r = 0; r < count; ++r)
                out[r].push_back(pixels[4 * (y * count + r)]);
        return out;
    }
};

TEST_F(LanczosPixels, CreateLoadsUniformsAndLogs) {
    // The logger threshold and the clog buffer are changed only around create and restored before
    // any assertion can fail.
    int const oldThreshold = Logger::threshold_;
    Logger::threshold_ = Logger::debug;
    std::ostringstream captured;
    auto* old = std::clog.rdbuf(captured.rdbuf());
    auto program = Lanczos::create(ortho(400, 400), 1920, 400, 2048, 3, 21);
    std::clog.rdbuf(old);
    Logger::threshold_ = oldThreshold;

    // The window 4.8 is 1920 / 400, and the other values match the first row of the tap table.
    EXPECT_THAT(
        captured.str(),
        ::testing::HasSubstr("Lanczos::calcTaps 1920 (2048) -> 400| window = 4.8, lanczosA = 3, step = 1, "
                             "stepf = 0.342857, taps = 15, tapStep = 0.177083, blur = 0.85\n"));
    EXPECT_EQ(program->taps, 15);
    EXPECT_EQ(program->lanczosA, 3);
    GLfloat step = 0, tapStep = 0;
    // Reading the uniforms back shows that create loaded step / allocated width and tapStep into
    // the program.
    glGetUniformfv(program->glProgram.program, program->unifStep, &step);
    glGetUniformfv(program->glProgram.program, program->unifTapStep, &tapStep);
    EXPECT_FLOAT_EQ(step, 1.0f / 2048);
    EXPECT_NEAR(tapStep, 0.177083f, 1e-6);
}

TEST_F(LanczosPixels, EnlargedRampStaysMonotonicAndInRange) {
    // The ramp runs from 40 to 190 in steps of 10, beside flat rows at 0, 128 and 255.
    std::vector<std::uint8_t> ramp;
    for (int i = 0; i < 16; ++i)
        ramp.push_back(static_cast<std::uint8_t>(40 + 10 * i));
    std::vector<std::vector<std::uint8_t>> const rows = {ramp, std::vector<std::uint8_t>(16, 0),
                                                         std::vector<std::uint8_t>(16, 128),
                                                         std::vector<std::uint8_t>(16, 255)};
    for (int dst : {40, 48, 64}) { // 2.5x, 3x, 4x
        SCOPED_TRACE(dst);
        auto all = resample(rows, dst);
        for (int r = 1; r < 4; ++r)
            for (int v : all[r])
                EXPECT_NEAR(v, rows[r][0], 1) << "level " << int(rows[r][0]);
        std::vector<int> const& out = all[0];
        // Outputs stay within one of the ramp's 40 to 190 range and never drop more than one below
        // the previous pixel, so enlargement adds no overshoot.
        for (int y = 0; y < dst; ++y) {
            EXPECT_GE(out[y], 40 - 1) << y;
            EXPECT_LE(out[y], 190 + 1) << y;
            if (y > 0) {
                EXPECT_GE(out[y], out[y - 1] - 1) << y;
            }
        }
        // Not flat: the ramp is reproduced, not collapsed.
        EXPECT_LT(out.front(), 60);
        EXPECT_GT(out.back(), 170);
    }
}

TEST_F(LanczosPixels, FlatColoursAndEqualExtentsSurvive) {
    std::vector<std::uint8_t> pattern;
    for (int i = 0; i < 32; ++i)
        pattern.push_back(static_cast<std::uint8_t>((i * 97) % 256));
    std::vector<std::vector<std::uint8_t>> const rows = {std::vector<std::uint8_t>(32, 0),
                                                         std::vector<std::uint8_t>(32, 128),
                                                         std::vector<std::uint8_t>(32, 255), pattern};
    // 32 keeps the size and 13 reduces it; after a reduction only the flat rows are checked.
    for (int dst : {32, 13}) {
        SCOPED_TRACE(dst);
        auto out = resample(rows, dst);
        for (int r = 0; r < 3; ++r)
            for (int v : out[r])
                EXPECT_NEAR(v, rows[r][0], 1) << "level " << int(rows[r][0]);
        if (dst == 32) {
            // Equal extents: Lanczos at the texel centres reproduces the source.
            for (int i = 0; i < 32; ++i)
                EXPECT_NEAR(out[3][i], pattern[i], 1) << i;
        }
    }
}

} // namespace
