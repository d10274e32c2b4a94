/*
 * Checks the small GL shader programs one output pixel at a time. Each test builds a program over
 * an orthographic projection, sets its uniforms and draws into a frame buffer object, then reads
 * pixels back with pixelAt. The Programs fixture's drawTexel runs a one-texel texture through a
 * program. RectanglePixels and FillPixels instead feed interleaved vertex arrays by hand and draw
 * a four-vertex triangle strip. Uniforms only reach a program while it is in use, so every block
 * that sets them calls glUseProgram first.
 */
#include <gl/programs/ColorSpace.h>

#include <gl/GlFBOBinding.h>
#include <gl/GlTexture.h>
#include <gl/programs/Eotf.h>
#include <gl/programs/Fill.h>
#include <gl/programs/Rectangle.h>
#include <gl/programs/TextureBGRA.h>
#include <gltest/GlTestContext.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using gltest::GlTest;
using gltest::Rgba;

class Programs : public GlTest {
protected:
    // Draws one RGBA texel over a 1 x 1 frame buffer with program and reads it back.
    Rgba drawTexel(programs::ProgramBase const& program, Rgba texel) {
        std::uint8_t bytes[4] = {texel.r, texel.g, texel.b, texel.a};
        // The 1 x 1 source texture is built from the four bytes in r, g, b, a order, so a
        // program's channel handling shows directly in the read-back.
        GlTexture texture(GL_RGBA, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
        GlFBO target(1, 1);
        {
            // The binding is scoped to the draw alone; the read-back below names the target
            // explicitly.
            GlFBOBinding binding(&target);
            texture.draw(program, {0, 0, 1, 1}, false);
        }
        return pixelAt(target, 0, 0);
    }
};

// A tolerance of one level per channel absorbs GL's rounding of float results to 8 bits; the
// actual value is printed on failure.
void expectNear(Rgba actual, Rgba expected, int tolerance = 1) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << actual;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << actual;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << actual;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << actual;
}

TEST_F(Programs, TextureBgraSwapsRedAndBlue) {
    programs::TextureBGRA program(ortho(1, 1));
    // Pure blue in comes out as pure red, so channels 0 and 2 are exchanged.
    EXPECT_EQ(drawTexel(program, {0, 0, 255, 255}), (Rgba{255, 0, 0, 255}));
    // The target is an RGB frame buffer, so alpha reads back as 255.
    EXPECT_EQ(drawTexel(program, {10, 20, 30, 40}), (Rgba{30, 20, 10, 255}));
}

TEST_F(Programs, ColorSpaceStartsAsIdentityWithOpaqueAlpha) {
    programs::ColorSpace program(ortho(1, 1));
    // The identity leaves red, green and blue untouched, while the input alpha of 0 still reads
    // back as 255.
    EXPECT_EQ(drawTexel(program, {10, 128, 250, 0}), (Rgba{10, 128, 250, 255}));
}

TEST_F(Programs, ColorSpaceAppliesSubMatrixAndAdd) {
    programs::ColorSpace program(ortho(1, 1));
    glUseProgram(program.glProgram.program);
    // With the identity matrix, 128/255 = 0.502 minus 0.5 leaves about 0.002 in green and blue,
    // under one level, while red keeps 128.
    glUniform3f(program.unifConvSub, 0, 0.5f, 0.5f);
    expectNear(drawTexel(program, {128, 128, 128, 255}), {128, 0, 0, 255});

    // A matrix without symmetry: transposing it on upload gives other colours.
    GLfloat const m[9] = {0.0f,  0.5f, 0.0f,  // r = 0.5 g
                          0.0f,  0.0f, 1.0f,  // g = b
                          0.25f, 0.0f, 0.0f}; // b = 0.25 r
    glUseProgram(program.glProgram.program);
    glUniformMatrix3fv(program.unifConvMul, 1, GL_FALSE, m);
    // Uniforms keep their values between draws, so the sub set for the first check must be zeroed
    // here or it would shift g and b again.
    glUniform3f(program.unifConvSub, 0, 0, 0);
    glUniform3f(program.unifConvAdd, 0.1f, 0, 0);
    // r = 0.5 * 200/255 + 0.1, g = 40/255, b = 0.25 * 100/255
    expectNear(drawTexel(program, {100, 200, 40, 255}), {126, 40, 25, 255});
}

TEST_F(Programs, EotfLooksUpAndInterpolates) {
    // The program's initial table is a falling ramp, so 255 maps to 0 and 0 maps to 255.
    programs::Eotf program(ortho(1, 1));
    // The initial falling ramp inverts.
    expectNear(drawTexel(program, {255, 0, 255, 255}), {0, 255, 0, 255});

    // Every other entry stays 0.5, so blue at 0 reads entry 0 and returns 127.5, or 128. Green at
    // 255 reads entry 63 and returns 0.25 * 255 = 63.75, or 64.
    std::vector<GLfloat> table(programs::Eotf::COEFFS, 0.5f);
    table[31] = 0.0f;
    table[32] = 1.0f;
    table[63] = 0.25f;
    glUseProgram(program.glProgram.program);
    // One call replaces the whole table, and it only reaches this program because glUseProgram
    // came first.
    glUniform1fv(program.unifCoeffs, programs::Eotf::COEFFS, table.data());
    // 128/255 * 63 = 31.62: between entries 31 and 32. 255 reads entry 63 twice.
    double const mid = std::round((128.0 / 255 * 63 - 31) * 255);
    Rgba out = drawTexel(program, {128, 255, 0, 10});
    EXPECT_NEAR(out.r, mid, 1);
    EXPECT_NEAR(out.g, 64, 1);
    EXPECT_NEAR(out.b, 128, 1);
    EXPECT_EQ(out.a, 255); // alpha times 63, clamped
}

class RectanglePixels : public GlTest {
protected:
    // A 16 x 16 red rectangle with a 4-pixel border band in blue.
    std::unique_ptr<GlFBO> draw(float gap, float frameStep) {
        auto target = std::make_unique<GlFBO>(16, 16);
        programs::Rectangle program(ortho(16, 16));
        GLfloat const w = 16, h = 16;
        // Each vertex is eight floats: position x and y, a texture coordinate equal to the
        // position, and opaque red. This is why the stride below is 32 bytes.
        GLfloat const vertices[32] = {
            0, h, 0, h, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, w, h, w, h, 1, 0, 0, 1, w, 0, w, 0, 1, 0, 0, 1,
        };
        GlFBOBinding binding(target.get());
        glUseProgram(program.glProgram.program);
        glVertexAttribPointer(program.attrPosition, 2, GL_FLOAT, GL_FALSE, 32, vertices);
        glEnableVertexAttribArray(program.attrPosition);
        glVertexAttribPointer(program.attrTexCoord, 2, GL_FLOAT, GL_FALSE, 32, vertices + 2);
        glEnableVertexAttribArray(program.attrTexCoord);
        glVertexAttribPointer(program.attrColor, 4, GL_FLOAT, GL_FALSE, 32, vertices + 4);
        glEnableVertexAttribArray(program.attrColor);
        glUniform4f(program.unifLineColor, 0, 0, 1, 1);
        // With this border the tests find pixels 4 to 11 in both directions filled, and the pixels
        // outside that box in the line colour.
        glUniform4f(program.unifLineBorder, 4, 4, 12, 12);
        glUniform1f(program.unifLineGap, gap);
        glUniform1f(program.unifFrameStep, frameStep);
        // The strip order (0, h), (0, 0), (w, h), (w, 0) gives two triangles covering all 16 x 16
        // pixels.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(program.attrColor);
        return target;
    }
};

Rgba const kFill{255, 0, 0, 255};
Rgba const kLine{0, 0, 255, 255};

TEST_F(RectanglePixels, SolidBorderWithoutGap) {
    auto target = draw(0, 0);
    for (auto [x, y] : {std::pair{0, 0}, {1, 2}, {3, 10}, {15, 15}, {12, 7}, {7, 12}})
        EXPECT_EQ(pixelAt(*target, x, y), kLine) << x << "," << y;
    for (auto [x, y] : {std::pair{4, 4}, {8, 8}, {11, 11}})
        EXPECT_EQ(pixelAt(*target, x, y), kFill) << x << "," << y;
}

TEST_F(RectanglePixels, DashesAlongTheDiagonal) {
    auto target = draw(8, 0);
    // Pixel centres at s + t = 3 (in the "off" half) and 5 (in the "on" half).
    EXPECT_EQ(pixelAt(*target, 1, 1), kFill);
    EXPECT_EQ(pixelAt(*target, 2, 2), kLine);
    EXPECT_EQ(pixelAt(*target, 8, 8), kFill);
    // The frame step moves the dashes.
    auto moved = draw(8, 2);
    EXPECT_EQ(pixelAt(*moved, 1, 1), kLine);
    EXPECT_EQ(pixelAt(*moved, 2, 2), kLine);
    EXPECT_EQ(pixelAt(*moved, 3, 3), kFill);
}

class FillPixels : public GlTest {};

TEST_F(FillPixels, EveryFragmentTakesTheVertexColourAndNoTextureCoordinate) {
    auto target = std::make_unique<GlFBO>(8, 4);
    programs::Fill program(ortho(8, 4));
    // Fill declares no texture-coordinate attribute, so its location lookup reports -1.
    EXPECT_EQ(program.attrTexCoord, -1);
    // Each vertex is six floats, a position and an RGBA colour, with a 24-byte stride. The quad
    // spans columns 2 to 6 at full height. The colour 0.25, 0.5, 1 reads back as 64, 128, 255,
    // since 63.75 and 127.5 round up.
    GLfloat const vertices[] = {
        2, 4, 0.25f, 0.5f, 1, 1, 2, 0, 0.25f, 0.5f, 1, 1, 6, 4, 0.25f, 0.5f, 1, 1, 6, 0, 0.25f, 0.5f, 1, 1,
    };
    GlFBOBinding binding(target.get());
    // Clearing to opaque black makes every pixel outside columns 2 to 5 read back as (0, 0, 0,
    // 255).
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program.glProgram.program);
    glVertexAttribPointer(program.attrPosition, 2, GL_FLOAT, GL_FALSE, 24, vertices);
    glEnableVertexAttribArray(program.attrPosition);
    glVertexAttribPointer(program.attrColor, 4, GL_FLOAT, GL_FALSE, 24, vertices + 2);
    glEnableVertexAttribArray(program.attrColor);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(program.attrColor);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(*target, x, y),
                      x >= 2 && x < 6 ? (Rgba{64, 128, 255, 255}) : (Rgba{0, 0, 0, 255}))
                << x << "," << y;
}

} // namespace
