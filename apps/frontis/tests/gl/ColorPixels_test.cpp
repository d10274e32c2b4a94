// Colour conversions from the colour library applied by programs::ColorSpace to
// real pixels, uploaded the way the preview drawable uploads them.
#include <gl/programs/ColorSpace.h>

#include <color/ColorConversion.h>
#include <gl/GlFBOBinding.h>
#include <gl/GlTexture.h>
#include <gltest/GlTestContext.h>

#include <iterator>
#include <vector>

namespace {

using gltest::GlTest;
using gltest::Rgba;

// Parses a format description and records a test failure if it is invalid, but still returns the
// parsed value so the test can continue.
ColorDef format(char const* text) {
    ColorDef def = ColorDef::parse(text);
    EXPECT_TRUE(def.valid()) << text;
    return def;
}

class ColorPixels : public GlTest {};

// Writes row r, column k of the conversion matrix to m[3 * r + k], then loads it and the add and
// sub vectors; glUseProgram comes first because glUniform calls act on the current program.
void loadConversion(programs::ColorSpace const& program, ColorConversion const& c) {
    GLfloat m[9];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m[3 * r + k] = static_cast<GLfloat>(c.matrix(r, k));
    glUseProgram(program.glProgram.program);
    // With transpose GL_FALSE, GL reads each group of three values as one column of the shader's
    // matrix.
    glUniformMatrix3fv(program.unifConvMul, 1, GL_FALSE, m);
    glUniform3f(program.unifConvAdd, float(c.add(0)), float(c.add(1)), float(c.add(2)));
    glUniform3f(program.unifConvSub, float(c.sub(0)), float(c.sub(1)), float(c.sub(2)));
}

TEST_F(ColorPixels, RangesAndComponentOrders) {
    // Every source converts to full-range Rec.709 RGB. In limited range, Y 126 lies 110 / 219 of
    // the way from 16 to 235, which scales to about 128 out of 255.
    ColorDef const display = format("RGB rec709 full");
    // 8-bit video levels: black 16, white 235, chroma centre 128.
    struct {
        char const* source;
        Rgba in;
        Rgba expected;
    } const cases[] = {
        {"YCbCr rec709 full", {255, 128, 128, 255}, {255, 255, 255, 255}},
        {"YCbCr rec709 full", {0, 128, 128, 255}, {0, 0, 0, 255}},
        {"YCbCr rec709 limited", {235, 128, 128, 255}, {255, 255, 255, 255}},
        {"YCbCr rec709 limited", {16, 128, 128, 255}, {0, 0, 0, 255}},
        {"YCbCr rec709 limited", {126, 128, 128, 255}, {128, 128, 128, 255}},
        // Rec.709 red (full range Y 54, Cb 99, Cr 255) in both orders.
        {"YCbCr rec709 full", {54, 99, 255, 255}, {255, 0, 0, 255}},
        {"CrYCb rec709 full", {255, 54, 99, 255}, {255, 0, 0, 255}},
        // Limited-range rec601 red: Y 81, Cb 90, Cr 240, read as Cr, Y, Cb.
        {"CrYCb rec601 limited", {240, 81, 90, 255}, {255, 0, 0, 255}},
        {"CrYCb rec601 limited", {128, 235, 128, 255}, {255, 255, 255, 255}},
        {"RGB rec709 limited", {235, 16, 126, 255}, {255, 0, 128, 255}},
        {"RGB rec709 full", {12, 34, 56, 255}, {12, 34, 56, 255}},
    };
    int const n = static_cast<int>(std::size(cases));
    std::vector<std::uint8_t> texels;
    for (auto const& c : cases)
        texels.insert(texels.end(), {c.in.r, c.in.g, c.in.b, c.in.a});
    // Each case gets one texel in a single-row texture, and each output pixel i reads texel i.
    GlTexture texture(GL_RGBA, n, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Nearest filtering stops neighbouring cases from blending into each other's pixels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GlFBO target(n, 1);
    programs::ColorSpace program(ortho(n, 1));
    {
        GlFBOBinding binding(&target);
        // Each case draws the whole row with its own conversion; its pixel is kept.
        for (int i = 0; i < n; ++i) {
            loadConversion(program, colorConversion(InputCoefficients(), display, format(cases[i].source)));
            glEnable(GL_SCISSOR_TEST);
            // The one-pixel scissor box is what confines each full-row draw to pixel i.
            glScissor(i, 0, 1, 1);
            texture.draw(program, {0, 0, static_cast<float>(n), 1}, false);
        }
        // Scissoring is switched off before the binding ends so that it does not carry into later
        // drawing.
        glDisable(GL_SCISSOR_TEST);
    }
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].source);
        Rgba out = pixelAt(target, i, 0);
        // A tolerance of 3 absorbs 8-bit rounding in the conversion; alpha must pass through
        // exactly.
        EXPECT_NEAR(out.r, cases[i].expected.r, 3) << out;
        EXPECT_NEAR(out.g, cases[i].expected.g, 3) << out;
        EXPECT_NEAR(out.b, cases[i].expected.b, 3) << out;
        EXPECT_EQ(out.a, 255);
    }
}

} // namespace
