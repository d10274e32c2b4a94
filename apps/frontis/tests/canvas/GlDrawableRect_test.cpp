/*
 * Checks GlDrawableRect by drawing it into a 40 x 30 off-screen frame buffer and reading the
 * pixels back. It covers fill and inner border bands, dashes and how the dash phase advances. It
 * also checks that each combination of colours and sizes matches a direct draw with
 * programs::Rectangle. Each test gets a fresh target and drawable from SetUp; drawOnce clears to
 * grey and draws, and at reads a pixel with y counted down from the top. The last test asks covers
 * without drawing at all.
 */
#include <canvas/GlDrawableRect.h>

#include <gl/GlFBOBinding.h>
#include <gl/programs/orthographic.h>
#include <gltest/GlTestContext.h>

#include <canvas/GlColour.h>

#include <algorithm>
#include <vector>

namespace {

using gltest::GlTest;
using gltest::Rgba;

// kRect is x, y, w, h: it spans x 5 to 34 and y 4 to 23, leaving a margin on every side so pixels
// just outside it read as background.
constexpr int kW = 40, kH = 30;
constexpr RectT<int> kRect{5, 4, 30, 20};
// The clear colour 0.25 reads back as 64 in each channel (0.25 x 255 = 63.75, rounded).
Rgba const kBackground{64, 64, 64, 255};
// set takes colours packed with alpha in the top byte, so 0xFF1020C0 reads back as kFill and
// 0xFFF0A000 as kLine.
Rgba const kFill{0x10, 0x20, 0xC0, 255};
Rgba const kLine{0xF0, 0xA0, 0x00, 255};

class GlDrawableRectTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Both GL objects are made after the base set-up and dropped before its tear-down, the
        // drawable first.
        target = std::make_unique<GlFBO>(kW, kH);
        // The same projection the reference helper uses, so both draws map rect coordinates to the
        // same pixels.
        rect = std::make_shared<GlDrawableRect>(programs::orthographic(kW, kH, false));
    }
    void TearDown() override {
        rect.reset();
        target.reset();
        GlTest::TearDown();
    }

    void drawOnce() {
        // Clearing before each draw keeps an earlier draw from showing through.
        GlFBOBinding binding(target.get());
        glClearColor(0.25f, 0.25f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        rect->draw(nullptr);
    }

    // y counted from the top.
    Rgba at(int x, int y) const { return pixelAt(*target, x, kH - 1 - y); }

    // The rectangle program's own look of a rectangle, drawn as the canvas
    // blends: what every look of the drawable must show pixel for pixel.
    std::vector<std::uint8_t> drawnByTheRectangleProgram(RectT<int> const& r, uint32_t fill, uint32_t line,
                                                         int lineWidth, int lineGap) {
        // Draws the rectangle straight with the program, feeding it the vertices and uniforms the
        // drawable is expected to match, with the frame step at zero.
        programs::Rectangle program(programs::orthographic(kW, kH, false));
        float const x = r.x, y = r.y, w = r.w, h = r.h, lw = lineWidth;
        GlColour const f = GlColour::of(fill), l = GlColour::of(line);
        // Four vertices of eight floats each, in triangle-strip order: position, position inside
        // the rect in pixels (0..w, 0..h), then the fill colour; the stride below is 8 x 4 = 32
        // bytes.
        GLfloat const vertices[32] = {
            x,     y + h, 0, h, f.r, f.g, f.b, f.a, x,     y, 0, 0, f.r, f.g, f.b, f.a,
            x + w, y + h, w, h, f.r, f.g, f.b, f.a, x + w, y, w, 0, f.r, f.g, f.b, f.a,
        };
        {
            GlFBOBinding binding(target.get());
            glClearColor(0.25f, 0.25f, 0.25f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glUseProgram(program.glProgram.program);
            glVertexAttribPointer(program.attrPosition, 2, GL_FLOAT, GL_FALSE, 32, vertices);
            glEnableVertexAttribArray(program.attrPosition);
            glVertexAttribPointer(program.attrTexCoord, 2, GL_FLOAT, GL_FALSE, 32, vertices + 2);
            glEnableVertexAttribArray(program.attrTexCoord);
            glVertexAttribPointer(program.attrColor, 4, GL_FLOAT, GL_FALSE, 32, vertices + 4);
            glEnableVertexAttribArray(program.attrColor);
            glUniform4f(program.unifLineColor, l.r, l.g, l.b, l.a);
            // Inner edges of the band in rect-local pixels: for w 30, h 20 and width 3 they are 3,
            // 3, 27, 17. The clamp keeps a band wider than the rect, or a negative size, from
            // giving negative edges.
            glUniform4f(program.unifLineBorder, lw, lw, std::max(w - lw, 0.0f), std::max(h - lw, 0.0f));
            glUniform1f(program.unifLineGap, static_cast<float>(lineGap));
            glUniform1f(program.unifFrameStep, 0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        // Read after the binding's scope has closed, so the target holds only this draw.
        return readPixels(*target);
    }

    std::unique_ptr<GlFBO> target;
    std::shared_ptr<GlDrawableRect> rect;
};

TEST_F(GlDrawableRectTest, FillsTheRectAndDrawsItsBorderInside) {
    // Arguments run rect, fill, line colour, line width, gap, speed; with width 0 the whole rect
    // is fill despite the line colour.
    rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 0, 0, 0);
    drawOnce();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Half-open bounds: x 5 to 34 and y 4 to 23 count as inside.
            bool const inside =
                x >= kRect.x && x < kRect.x + kRect.w && y >= kRect.y && y < kRect.y + kRect.h;
            ASSERT_EQ(at(x, y), inside ? kFill : kBackground) << x << ", " << y;
        }

    // A width of 3 puts the band on the three outermost pixels of each edge: x 5 to 7 and 32 to
    // 34, y 4 to 6 and 21 to 23.
    rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 3, 0, 0);
    drawOnce();
    struct Probe {
        int x, y;
        Rgba colour;
    } const probes[] = {
        {kRect.x, kRect.y + 10, kLine},                 // left band
        {kRect.x + 2, kRect.y + 10, kLine},             // still inside the band
        {kRect.x + 3, kRect.y + 10, kFill},             // just past it
        {kRect.x + kRect.w - 1, kRect.y + 10, kLine},   // right band
        {kRect.x + kRect.w - 4, kRect.y + 10, kFill},   //
        {kRect.x + 15, kRect.y, kLine},                 // top band
        {kRect.x + 15, kRect.y + kRect.h - 1, kLine},   // bottom band
        {kRect.x + 15, kRect.y + 10, kFill},            // middle
        {kRect.x - 1, kRect.y + 10, kBackground},       // outside
        {kRect.x + 15, kRect.y + kRect.h, kBackground}, //
    };
    for (auto const& p : probes)
        EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << ", " << p.y;

    // Dashes: along the band, some pixels are the line, some the fill.
    rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 3, 10, 0);
    drawOnce();
    int line = 0, fill = 0;
    // Counts line and fill pixels along the top band's first row, 30 pixels; with a gap of 10 each
    // kind must appear more than five times.
    for (int x = kRect.x; x < kRect.x + kRect.w; ++x) {
        Rgba const p = at(x, kRect.y);
        line += p == kLine;
        fill += p == kFill;
    }
    EXPECT_GT(line, 5);
    EXPECT_GT(fill, 5);
}

// Each draw moves the phase by the speed and keeps it within the gap, sign and all: 9 + 3 = 12
// wraps to 2, and -9 - 3 = -12 to -2. A fresh drawable per case starts at 0, and the phase is
// checked before each draw.
TEST_F(GlDrawableRectTest, DashPhaseMovesByTheSpeedAndWrapsAtTheGap) {
    struct Case {
        float speed;
        std::vector<float> phases;
    } const cases[] = {
        {3, {0, 3, 6, 9, 2, 5, 8, 1}},
        {-3, {0, -3, -6, -9, -2, -5, -8, -1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.speed);
        rect = std::make_shared<GlDrawableRect>(programs::orthographic(kW, kH, false));
        rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 3, 10, c.speed);
        for (float expected : c.phases) {
            EXPECT_FLOAT_EQ(rect->phase, expected);
            drawOnce();
            // A new layout frame keeps the phase going.
            rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 3, 10, c.speed);
        }
    }
}

// Each case is drawn by the drawable and by the reference helper under the canvas's alpha
// blending, and the whole buffers must match byte for byte. plain is expected true where the band
// cannot show, with width 0 or below or a line colour equal to the fill. It is expected false for
// a visible or fully transparent border and for a zero or negative size.
TEST_F(GlDrawableRectTest, EveryLookShowsThePixelsOfTheRectangleProgram) {
    struct Case {
        char const* name;
        RectT<int> rect;
        uint32_t fill, line;
        int lineWidth, lineGap;
        bool plain;
    } const cases[] = {
        {"opaque fill", kRect, 0xFF1020C0, 0xFFF0A000, 0, 0, true},
        {"translucent fill", kRect, 0x663FA9F5, 0xFFF0A000, 0, 0, true},
        {"no line colour", kRect, 0x80FF0000, 0, 0, 4, true},
        {"band in the fill's colour", kRect, 0xFF1020C0, 0xFF1020C0, 3, 10, true},
        {"translucent band in the fill's colour", kRect, 0x80102030, 0x80102030, 2, 0, true},
        {"partly off the target", {-3, -2, 20, 50}, 0xFF1020C0, 0, 0, 0, true},
        {"negative band", kRect, 0xFF1020C0, 0xFFF0A000, -2, 0, true},
        {"solid border", kRect, 0xFF1020C0, 0xFFF0A000, 3, 0, false},
        {"transparent border", kRect, 0xFF1020C0, 0x00F0A000, 2, 0, false},
        {"dashed translucent border", kRect, 0x80102030, 0xC0F0A000, 3, 8, false},
        {"negative width", {30, 4, -10, 20}, 0xFF1020C0, 0xFFF0A000, 0, 0, false},
        {"empty", {5, 4, 0, 20}, 0xFF1020C0, 0xFFF0A000, 0, 0, false},
    };
    // Blending is turned on for the comparison and turned back off afterwards only if it was off
    // before.
    GLboolean const blending = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        rect = std::make_shared<GlDrawableRect>(programs::orthographic(kW, kH, false));
        rect->set(c.rect, c.fill, c.line, c.lineWidth, c.lineGap, 0);
        EXPECT_EQ(rect->plain(), c.plain);
        drawOnce();
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the canvas's blending stays on";
        std::vector<std::uint8_t> const drawn = readPixels(*target);
        EXPECT_TRUE(drawn == drawnByTheRectangleProgram(c.rect, c.fill, c.line, c.lineWidth, c.lineGap));
    }
    if (!blending)
        glDisable(GL_BLEND);
}

// covers is asked without drawing, reusing the fixture's drawable. Only alpha 0xFF, a rect over
// all of 0..40 x 0..30, and a band that is absent or the fill's own colour cover. {-5, -1, 50, 31}
// spans -5 to 44 and -1 to 29, so it covers. Being one pixel short on any side, alpha 0xFE, a
// differently coloured or transparent band, or a negative size does not.
TEST_F(GlDrawableRectTest, OnlyAnOpaquePlainFillOverTheWholeCanvasCoversIt) {
    struct Case {
        RectT<int> rect;
        uint32_t fill, line;
        int lineWidth;
        bool covers;
    } const cases[] = {
        {{0, 0, kW, kH}, 0xFF101418, 0, 0, true},
        {{-5, -1, kW + 10, kH + 1}, 0xFF101418, 0, 0, true},
        {{0, 0, kW, kH}, 0xFF101418, 0xFF101418, 4, true},
        {{0, 0, kW, kH}, 0xFE101418, 0, 0, false},
        {{0, 0, kW, kH}, 0xFF101418, 0xFF00FF00, 1, false},
        {{0, 0, kW, kH}, 0xFF101418, 0x00101418, 1, false},
        {{1, 0, kW, kH}, 0xFF101418, 0, 0, false},
        {{0, 1, kW, kH}, 0xFF101418, 0, 0, false},
        {{0, 0, kW - 1, kH}, 0xFF101418, 0, 0, false},
        {{0, 0, kW, kH - 1}, 0xFF101418, 0, 0, false},
        {{kW, kH, -kW, -kH}, 0xFF101418, 0, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rect.x << ", " << c.rect.y << ", " << c.rect.w << " x " << c.rect.h << ", fill "
                     << std::hex << c.fill << ", line " << c.line << " " << std::dec << c.lineWidth);
        rect->set(c.rect, c.fill, c.line, c.lineWidth, 0, 0);
        EXPECT_EQ(rect->covers(kW, kH), c.covers);
    }
}

} // namespace
