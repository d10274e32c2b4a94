/*
 * Checks GlDrawableText with the real fonts from the FRONTIS_RESOURCES tree, drawn through a
 * TextureBGRA program into a 200 x 120 off-screen frame buffer under alpha blending. update takes
 * the text, a DrawState, a maximum width and a flag, sets texture and quad, and returns where the
 * pen ends. drawOnly then draws and keeps the read-back pixels that at, ink and fillInk inspect.
 * The renderer is loaded once for the suite and shared by every test. The tests cover placement
 * and colour per font kind, lines and anchors, when rastering happens again, squeezing, and
 * cutting at the texture limit or the canvas size.
 */
#include <canvas/GlDrawableText.h>

#include "Ink.h"

#include <gl/GlFBOBinding.h>
#include <gl/programs/TextureBGRA.h>
#include <gl/programs/orthographic.h>
#include <gltest/GlTestContext.h>
#include <text/TextRenderer.h>

#include <zarn/test/LogCapture.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using gltest::GlTest;
using gltest::Rgba;

constexpr int kW = 200, kH = 120;
// DrawState takes the anchor as an int, so the enum values are kept as ints.
constexpr int start = static_cast<int>(layout::TextAnchor::Start);
constexpr int middle = static_cast<int>(layout::TextAnchor::Middle);
constexpr int end = static_cast<int>(layout::TextAnchor::End);
constexpr uint32_t kFill = 0xFF20C040;
Rgba const kBackground{64, 64, 64, 255};
// kFill as it reads back from the frame buffer.
Rgba const kFillRgba{0x20, 0xC0, 0x40, 255};

using canvastest::Ink;

class GlDrawableTextTest : public GlTest {
protected:
    // Fonts load once for all tests; without the resource root the suite fails in set-up.
    static void SetUpTestSuite() {
        char const* root = std::getenv("FRONTIS_RESOURCES");
        ASSERT_NE(root, nullptr) << "FRONTIS_RESOURCES is not set";
        renderer = std::make_unique<TextRenderer>();
        renderer->loadFonts(root);
    }
    static void TearDownTestSuite() { renderer.reset(); }

    void SetUp() override {
        GlTest::SetUp();
        // Exactly five fonts are expected; fewer means the resource tree is incomplete.
        ASSERT_EQ(renderer->fonts.size(), 5u) << "the resource tree lacks fonts";
        target = std::make_unique<GlFBO>(kW, kH);
        // The canvas's set-up: y down, blending on.
        program = std::make_shared<programs::TextureBGRA>(programs::orthographic(kW, kH, false));
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    void TearDown() override {
        // SetUp turned blending on, so it is turned off here before the next test.
        glDisable(GL_BLEND);
        program.reset();
        target.reset();
        GlTest::TearDown();
    }

    // The defaults give a start-anchored, kFill, size 32 text; the size estimates in the
    // texture-limit test rely on size 32.
    static layout::DrawState state(int x, int y, int anchor = start, uint32_t fill = kFill, int size = 32) {
        layout::DrawState s;
        s.x = x;
        s.y = y;
        s.fill = fill;
        s.textAnchor = anchor;
        s.textSize = size;
        return s;
    }

    void drawOnly(GlDrawableText& text) {
        GlFBOBinding binding(target.get());
        glClearColor(0.25f, 0.25f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        text.draw(program);
        pixels = readPixels(*target);
    }

    Rgba at(int x, int y) const {
        // Rows are stored bottom first at four bytes per pixel: (0, 0) from the top is at (119 x
        // 200 + 0) x 4 = 95200.
        std::size_t const i = (static_cast<std::size_t>(kH - 1 - y) * kW + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    template <class Test> Ink inkWhere(Test test) const { return Ink::of(pixels, kW, kH, test); }
    Ink ink() const {
        // Any pixel changed from the clear colour, which takes in the outline and shadow as well
        // as the fill.
        return inkWhere([](Rgba const& p) { return !(p == kBackground); });
    }
    Ink fillInk() const {
        return inkWhere([](Rgba const& p) { return p == kFillRgba; });
    }

    // Ink's box is inclusive and the quad half-open, hence GE for left and top and LT for right
    // and bottom.
    static void expectInside(Ink const& ink, RectT<int> const& quad) {
        EXPECT_GE(ink.left, quad.x);
        EXPECT_LT(ink.right, quad.x + quad.w);
        EXPECT_GE(ink.top, quad.y);
        EXPECT_LT(ink.bottom, quad.y + quad.h);
    }

    static std::unique_ptr<TextRenderer> renderer;
    std::unique_ptr<GlFBO> target;
    std::shared_ptr<programs::TextureBGRA> program;
    std::vector<std::uint8_t> pixels;
};

std::unique_ptr<TextRenderer> GlDrawableTextTest::renderer;

TEST_F(GlDrawableTextTest, EachFontKindLandsInItsBoxInItsColour) {
    struct Case {
        char const* name;
        char const* text;
        bool colourGlyph;
    } const cases[] = {
        {"Latin", "Ag", false},
        {"regular icon", "\uF004", false},
        {"solid icon", "\uF000", false},
        {"emoji", "\U0001F600", true},
        {"fallback character", "\u20BF", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GlDrawableText text(renderer.get());
        int const x = 30, y = 60;
        // The emoji keeps its own colours under a white fill.
        auto const pen = text.update(c.text, state(x, y, start, c.colourGlyph ? 0xFFFFFFFF : kFill), 0, true);
        ASSERT_TRUE(text.texture);
        // With the start anchor the quad begins at the pen's x and reaches above the baseline.
        EXPECT_EQ(text.quad.x, x);
        EXPECT_LT(text.quad.y, y);
        EXPECT_GT(pen.first, x);
        EXPECT_EQ(pen.second, y);
        drawOnly(text);
        Ink const all = ink();
        ASSERT_GT(all.count, 40);
        expectInside(all, text.quad);
        // The glyph sits on the baseline at state.y, a little below with its shadow.
        EXPECT_LT(all.top, y - 10);
        EXPECT_GT(all.bottom, y - 4);
        if (c.colourGlyph) {
            // The colour glyph is found by strong red, fair green and little blue rather than by
            // the fill colour.
            Ink const yellow = inkWhere([](Rgba const& p) { return p.r > 200 && p.g > 140 && p.b < 110; });
            EXPECT_GT(yellow.count, 100);
        } else {
            Ink const filled = fillInk();
            EXPECT_GT(filled.count, 20);
            expectInside(filled, text.quad);
            // The dark outline shows one pixel to the lower left.
            Ink const dark = inkWhere([](Rgba const& p) { return p.r < 24 && p.g < 24 && p.b < 24; });
            EXPECT_GT(dark.count, 10);
            EXPECT_GE(dark.bottom, filled.bottom);
            EXPECT_LE(dark.left, filled.left);
        }
    }
}

TEST_F(GlDrawableTextTest, LinesAndAnchors) {
    int const x = 100, y = 40;
    GlDrawableText lines(renderer.get());
    // Two lines: the pen ends one line advance below y, after the C.
    auto const two = lines.update("AB\nC", state(x, y), 0, true);
    drawOnly(lines);
    Ink const both = fillInk();
    GlDrawableText one(renderer.get());
    auto const single = one.update("AB", state(x, y), 0, true);
    int const advance = two.second - y;
    EXPECT_GT(advance, 30) << "the second line is one line advance down";
    EXPECT_EQ(single.second, y);
    EXPECT_LT(two.first, single.first) << "the pen ends after C, on the second line";
    // Some fill ink lies past halfway to the second baseline, so the second line was drawn.
    EXPECT_GT(both.bottom, y + advance / 2);

    // End: both lines end at x; the pen goes back by the text's width.
    GlDrawableText right(renderer.get());
    auto const pen = right.update("A\nWWW", state(x, y, end), 0, true);
    EXPECT_LT(pen.first, x - 60);
    // With the end anchor the pen's y is expected one advance above y.
    EXPECT_EQ(pen.second, y - advance);
    drawOnly(right);
    // Despite its name this takes every fill pixel of both lines: its right edge must reach x and
    // its left the pen.
    Ink const firstLine = inkWhere([&](Rgba const& p) { return p == kFillRgba; });
    EXPECT_NEAR(firstLine.right, x, 3);
    EXPECT_NEAR(firstLine.left, pen.first, 3);
    // Each line's own right end: split the ink at the line between them.
    int const split = y + advance / 2;
    int topRight = INT_MIN, bottomRight = INT_MIN;
    for (int yy = 0; yy < kH; ++yy)
        for (int xx = 0; xx < kW; ++xx)
            if (at(xx, yy) == kFillRgba)
                (yy < split ? topRight : bottomRight) = std::max(yy < split ? topRight : bottomRight, xx);
    // The two lines end within 3 pixels of each other, so each is right-aligned, not only the
    // wider one.
    EXPECT_NEAR(topRight, bottomRight, 3);

    // Middle: centred on x.
    GlDrawableText centred(renderer.get());
    auto const mid = centred.update("WWW", state(x, y, middle), 0, true);
    // The middle anchor leaves the pen's x at x.
    EXPECT_EQ(mid.first, x);
    drawOnly(centred);
    Ink const c = fillInk();
    EXPECT_NEAR((c.left + c.right) / 2, x, 3);
}

TEST_F(GlDrawableTextTest, RastersOnlyWhenTextStateOrFlagChange) {
    GlDrawableText text(renderer.get());
    text.update("Hello", state(10, 40), 0, true);
    // Textures are compared by handle: the same handle means no new raster.
    auto const first = text.texture;
    auto const quad = text.quad;
    text.update("Hello", state(10, 40), 0, true);
    EXPECT_EQ(text.texture, first);
    text.update("Hello", state(10, 40), 20, true); // maxWidth is not part of the test
    EXPECT_EQ(text.texture, first);
    // A changed maxWidth alone also leaves the quad's width as it was.
    EXPECT_EQ(text.quad.w, quad.w);
    // A new fill colour rasters again.
    text.update("Hello", state(10, 40, start, 0xFFFF0000), 0, true);
    EXPECT_NE(text.texture, first);
    auto const second = text.texture;
    text.update("Hello", state(10, 40, start, 0xFFFF0000), 0, false);
    // A change of the flag alone rasters again.
    EXPECT_NE(text.texture, second);

    // An empty text draws nothing and leaves the pen where it was given.
    auto const pen = text.update("", state(17, 23), 0, true);
    EXPECT_EQ(pen, (std::pair<int, int>{17, 23}));
    // The texture is cleared, so drawing shows only the background.
    EXPECT_FALSE(text.texture);
    drawOnly(text);
    EXPECT_EQ(ink().count, 0);
}

TEST_F(GlDrawableTextTest, WideTextIsSqueezedIntoMaxWidth) {
    int const x = 100, y = 50, maxWidth = 40;
    for (int anchor : {start, middle, end}) {
        SCOPED_TRACE(anchor);
        GlDrawableText full(renderer.get()), squeezed(renderer.get());
        full.update("WWWW", state(x, y, anchor), 0, true);
        // The squeezed quad is maxWidth wide. Its left matches the full text's for start and end,
        // and is centred within it for middle: a full width of 100 with maxWidth 40 gives full.x +
        // 30.
        squeezed.update("WWWW", state(x, y, anchor), maxWidth, true);
        ASSERT_GT(full.quad.w, maxWidth);
        EXPECT_EQ(squeezed.quad.w, maxWidth);
        int const expectedLeft = anchor == middle ? full.quad.x + (full.quad.w - maxWidth) / 2 : full.quad.x;
        EXPECT_EQ(squeezed.quad.x, expectedLeft);
        drawOnly(squeezed);
        Ink const all = ink();
        EXPECT_GE(all.left, expectedLeft);
        EXPECT_LT(all.right, expectedLeft + maxWidth);
    }
}

TEST_F(GlDrawableTextTest, TextBeyondTheTextureLimitIsCutAndLoggedOnce) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    // At size 32 a W is over 20 pixels wide and a line over 30 pixels high.
    std::string const wide(static_cast<std::size_t>(maxSize / 20 + 10), 'W');
    std::string tall;
    for (int i = 0; i < maxSize / 30 + 10; ++i)
        tall += "I\n";
    struct Case {
        char const* name;
        // Case holds references to wide and tall, which outlive the loop.
        std::string const& text;
        bool cutsWidth;
    } const cases[] = {{"one long line", wide, true}, {"many lines", tall, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so only this case's log lines are counted.
        zarn::test::LogCapture log;
        GlDrawableText text(renderer.get());
        auto const pen = text.update(c.text, state(0, 40), 0, true);
        ASSERT_TRUE(text.texture);
        // Only the dimension over the limit is cut, and exactly to the limit.
        EXPECT_EQ(c.cutsWidth ? text.texture->width : text.texture->height, maxSize);
        EXPECT_EQ(c.cutsWidth ? text.quad.w : text.quad.h, maxSize);
        // The pen still goes where the whole text ends.
        if (c.cutsWidth)
            EXPECT_GT(pen.first, maxSize);
        else
            EXPECT_GT(pen.second, maxSize);
        // Counts log lines that begin with the cut message at severity 2.
        auto cuts = [&log] {
            int n = 0;
            for (auto const& line : log.lines())
                if (line.text.rfind("[Canvas] Text of ", 0) == 0 && line.severity == 2)
                    ++n;
            return n;
        };
        EXPECT_EQ(cuts(), 1) << log.text();
        text.update(c.text, state(0, 40), 0, true);
        EXPECT_EQ(cuts(), 1) << "an unchanged text is not rastered again";
    }
}

TEST_F(GlDrawableTextTest, TextLargerThanTheCanvasKeepsWhatTheCanvasShows) {
    // Twelve lines of about 600 pixels, over a canvas of kW x kH: cut to the
    // canvas, the text must show the very pixels it shows uncut, wherever it
    // lies; only a squeezed text keeps its whole width.
    std::string big = "Line 0";
    for (int i = 1; i < 12; ++i)
        big += ": WWWWWWWWWWWWWWWWWW \uF004 \U0001F600 Ag\nLine " + std::to_string(i);
    struct Case {
        char const* name;
        int x, y, anchor, maxWidth;
    } const cases[] = {
        {"from the top left", 10, 40, start, 0},
        {"its middle", -300, -150, start, 0},
        {"its right end", 190, -200, end, 0},
        {"centred", 100, -100, middle, 0},
        {"its top left beyond the canvas's bottom right", 150, 100, start, 0},
        {"squeezed", 20, -100, start, 150},
        {"squeezed and centred", 100, 60, middle, 150},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // cut is given the canvas size and whole is not. The log is captured only around cut's
        // update, so the expected message comes from cutting to the canvas.
        GlDrawableText whole(renderer.get()), cut(renderer.get(), kW, kH);
        auto const wholePen = whole.update(big, state(c.x, c.y, c.anchor), c.maxWidth, true);
        zarn::test::LogCapture log;
        auto const cutPen = cut.update(big, state(c.x, c.y, c.anchor), c.maxWidth, true);
        // Cutting does not change where the pen ends.
        EXPECT_EQ(cutPen, wholePen);
        ASSERT_TRUE(whole.texture && cut.texture);
        ASSERT_GT(whole.texture->width, kW);
        ASSERT_GT(whole.texture->height, kH);
        // Unsqueezed, the cut texture is exactly the canvas's size; squeezed, it keeps the full
        // width and only its height is cut.
        EXPECT_EQ(cut.texture->width, c.maxWidth ? whole.texture->width : kW);
        EXPECT_EQ(cut.texture->height, kH);
        // The log names the full size, the cut size and the canvas size.
        std::string const cutTo = " pixels cut to " + std::to_string(cut.texture->width) + " x " +
                                  std::to_string(kH) + " (canvas 200 x 120, GL_MAX_TEXTURE_SIZE ";
        EXPECT_TRUE(log.contains("[Canvas] Text of " + std::to_string(whole.texture->width) + " x " +
                                 std::to_string(whole.texture->height) + cutTo))
            << log.text();

        // The uncut draw is the reference; every byte of the cut draw must match it within the
        // tolerance.
        drawOnly(whole);
        std::vector<std::uint8_t> const expected = pixels;
        drawOnly(cut);
        EXPECT_GT(ink().count, 200);
        // Squeezed, the texture is sampled between texels, where the two
        // textures' different storage heights may round a channel apart.
        int const tolerance = c.maxWidth ? 1 : 0;
        int mismatches = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            mismatches += std::abs(pixels[i] - expected[i]) > tolerance;
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
