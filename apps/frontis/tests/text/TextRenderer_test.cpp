#include <text/TextRenderer.h>

#include <text/blendColor.h>

#include <testkit/TemporaryDirectory.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fallback order of the resource tree's fonts.
enum Font { Roboto, FaRegular, FaSolid, Emoji, NotoDisplay };

constexpr int start = static_cast<int>(layout::TextAnchor::Start);
constexpr int middle = static_cast<int>(layout::TextAnchor::Middle);
constexpr int end = static_cast<int>(layout::TextAnchor::End);

uint32_t channel(uint32_t word, int shift) {
    return (word >> shift) & 0xFF;
}

// Pixels that differ from background, and the box around them.
struct Ink {
    int count = 0;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN; // inclusive
};

Ink inkOf(std::vector<uint32_t> const& bitmap, int width, int height, int stride, uint32_t background = 0) {
    Ink ink;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (bitmap[size_t(y) * stride + x] != background) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

class TextRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char const* root = std::getenv("FRONTIS_RESOURCES");
        ASSERT_NE(root, nullptr) << "FRONTIS_RESOURCES is not set";
        renderer_ = std::make_unique<TextRenderer>();
        renderer_->loadFonts(root);
    }
    static void TearDownTestSuite() { renderer_.reset(); }

    void SetUp() override { ASSERT_EQ(renderer_->fonts.size(), 5u) << "the resource tree lacks fonts"; }

    static TextLayout lay(std::string const& text, int anchor = start, int size = 32) {
        layout::DrawState state;
        state.textAnchor = anchor;
        state.textSize = size;
        return renderer_->layout(text, state);
    }

    static freetype::Face* face(Font font) { return renderer_->fonts[font].face.get(); }

    static std::unique_ptr<TextRenderer> renderer_;
};

std::unique_ptr<TextRenderer> TextRendererTest::renderer_;

TEST_F(TextRendererTest, MixedTextTakesEachSpanFromTheFirstFontThatHasIt) {
    // Latin, a heart both Font Awesome faces have, a glass only the solid one
    // has, an emoji, a bitcoin sign only the last font has, and a character
    // none has.
    TextLayout const l = lay("A\uF004\uF000\U0001F600\u20BF\u4E00B");
    struct Expected {
        Font font;
        unsigned cluster;
        bool missing;
    } const expected[] = {
        {Roboto, 0, false},       {FaRegular, 1, false}, {FaSolid, 4, false}, {Emoji, 7, false},
        {NotoDisplay, 11, false}, {Roboto, 14, true},    {Roboto, 17, false},
    };
    ASSERT_EQ(l.glyphs.size(), std::size(expected));
    int x = 0;
    for (size_t i = 0; i < l.glyphs.size(); ++i) {
        SCOPED_TRACE(i);
        GlyphItem const& g = l.glyphs[i];
        EXPECT_EQ(g.face, face(expected[i].font));
        EXPECT_EQ(g.cluster, expected[i].cluster);
        EXPECT_EQ(g.glyph == 0, expected[i].missing);
        EXPECT_EQ(g.x, x);
        EXPECT_EQ(g.y, 0);
        x += int(int64_t(g.xAdvance) * g.scaleNum / g.scaleDen);
    }
    EXPECT_EQ(l.penX, x);
    EXPECT_EQ(l.width, x);
}

TEST_F(TextRendererTest, EachFontKindLandsInItsBoxInItsColour) {
    struct Case {
        char const* name;
        char const* text;
        Font font;
    } const cases[] = {
        {"Latin", "A", Roboto},
        {"regular icon", "\uF004", FaRegular},
        {"solid icon", "\uF000", FaSolid},
        {"fallback character", "\u20BF", NotoDisplay},
    };
    uint32_t const colour = 0xFF20C040;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayout const l = lay(c.text);
        ASSERT_EQ(l.glyphs.size(), 1u);
        EXPECT_EQ(l.glyphs[0].face, face(c.font));
        // The text's box, as wide as its advance and from its ascent to its
        // descent, set in a margin that shows any ink outside it.
        int const margin = 16;
        int const boxWidth = (l.width + 63) / 64, boxHeight = (l.ascent + l.bottom - l.refAscent + 63) / 64;
        int const width = boxWidth + 2 * margin, height = boxHeight + 2 * margin;
        std::vector<uint32_t> bitmap(size_t(width) * height, 0);
        renderer_->render(bitmap.data(), {margin * 64, margin * 64 + l.ascent}, width, height, width, l,
                          colour, 0);
        Ink const ink = inkOf(bitmap, width, height, width);
        ASSERT_GT(ink.count, 20);
        EXPECT_GE(ink.left, margin - 1);
        EXPECT_LE(ink.right, margin + boxWidth);
        EXPECT_GE(ink.top, margin - 1);
        EXPECT_LE(ink.bottom, margin + boxHeight);
        bool fullCoverage = false;
        for (uint32_t pixel : bitmap) {
            fullCoverage = fullCoverage || pixel == colour;
            // Partial coverage thins every channel towards 0, never past the colour.
            for (int shift = 0; shift < 32; shift += 8)
                ASSERT_LE(channel(pixel, shift), channel(colour, shift));
        }
        EXPECT_TRUE(fullCoverage);
    }
}

TEST_F(TextRendererTest, EmojiIsScaledToTheTextSizeAndTinted) {
    TextLayout const l = lay("\U0001F600");
    ASSERT_EQ(l.glyphs.size(), 1u);
    GlyphItem const& g = l.glyphs[0];
    EXPECT_EQ(g.face, face(Emoji));
    // The strike nearest 32 is scaled to the text size.
    EXPECT_LT(g.scaleNum, g.scaleDen);
    EXPECT_NEAR(l.ascent + l.bottom - l.refAscent, 32 * 64, 2);
    int const width = 64, height = 64;
    struct Case {
        char const* name;
        uint32_t tint;
        bool coloured;
    } const cases[] = {{"white keeps the emoji's colours", 0xFFFFFFFF, true},
                       {"blue leaves only blue", 0xFF0000FF, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> bitmap(size_t(width) * height, 0);
        renderer_->render(bitmap.data(), {8 * 64, 8 * 64 + l.ascent}, width, height, width, l, c.tint, 0);
        Ink const ink = inkOf(bitmap, width, height, width);
        // Drawn within its box of 32 rows from the top of the strike, which
        // the face nearly fills.
        EXPECT_GE(ink.top, 8);
        EXPECT_LT(ink.bottom, 8 + 32);
        EXPECT_GE(ink.left, 8);
        EXPECT_LT(ink.right, 8 + (g.xAdvance * g.scaleNum / g.scaleDen + 63) / 64);
        EXPECT_GE(ink.bottom - ink.top + 1, 24);
        // A round face: the corners of its box stay transparent, not NaN-ish
        // noise from dividing by a zero alpha.
        EXPECT_EQ(bitmap[size_t(ink.top) * width + ink.left], 0u);
        EXPECT_EQ(bitmap[size_t(ink.bottom) * width + ink.right], 0u);
        bool yellow = false, redOrGreen = false;
        for (uint32_t pixel : bitmap) {
            yellow =
                yellow || (channel(pixel, 16) > 200 && channel(pixel, 8) > 150 && channel(pixel, 0) < 100);
            redOrGreen = redOrGreen || channel(pixel, 16) != 0 || channel(pixel, 8) != 0;
        }
        EXPECT_EQ(yellow, c.coloured);
        EXPECT_EQ(redOrGreen, c.coloured);
    }
}

TEST_F(TextRendererTest, FaintColourOverFaintPixelsStaysInEachChannel) {
    // Opaque emoji pixels tinted with alpha 1 over white of alpha 1 add up to
    // 255 + 254 in a channel: each must still be held to its own byte.
    TextLayout const l = lay("\U0001F600");
    int const size = 48;
    std::vector<uint32_t> bitmap(size_t(size) * size, 0x01FFFFFF);
    renderer_->render(bitmap.data(), {8 * 64, 8 * 64 + l.ascent}, size, size, size, l, 0x01FFFFFF, 0);
    for (uint32_t pixel : bitmap) {
        ASSERT_EQ(channel(pixel, 24), 1u) << std::hex << pixel;
        for (int shift = 0; shift < 24; shift += 8)
            ASSERT_GE(channel(pixel, shift), 254u) << std::hex << pixel;
    }
}

TEST_F(TextRendererTest, LinesAndAnchors) {
    freetype::Face const& roboto = *face(Roboto);
    auto advance = [](GlyphItem const& g) { return g.xAdvance; };

    TextLayout const plain = lay("AB\ny");
    ASSERT_EQ(plain.glyphs.size(), 4u);
    GlyphItem const &a = plain.glyphs[0], &b = plain.glyphs[1], &lf = plain.glyphs[2], &c = plain.glyphs[3];
    EXPECT_TRUE(lf.lineBreak);
    EXPECT_EQ(b.x, advance(a));
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, roboto.height);
    EXPECT_EQ(plain.penY, roboto.height);
    EXPECT_EQ(plain.penX, advance(c));
    // As wide as its widest line, not where the last line ends.
    EXPECT_EQ(plain.width, advance(a) + advance(b));
    EXPECT_GT(plain.bottom, plain.refAscent + roboto.height);

    // A carriage return before the line feed takes no room and no line.
    TextLayout const crlf = lay("AB\r\ny");
    ASSERT_EQ(crlf.glyphs.size(), 5u);
    EXPECT_FALSE(crlf.glyphs[2].lineBreak);
    for (auto [i, j] : {std::pair{0, 0}, {1, 1}, {3, 2}, {4, 3}}) {
        EXPECT_EQ(crlf.glyphs[i].x, plain.glyphs[j].x) << i;
        EXPECT_EQ(crlf.glyphs[i].y, plain.glyphs[j].y) << i;
    }
    EXPECT_EQ(crlf.penX, plain.penX);
    EXPECT_EQ(crlf.penY, plain.penY);
    EXPECT_EQ(crlf.width, plain.width);

    // Right-aligned and centred lines, against the widest.
    TextLayout const right = lay("A\nWWW", end);
    ASSERT_EQ(right.glyphs.size(), 5u);
    GlyphItem const& lastW = right.glyphs[4];
    int const wide = 3 * advance(lastW);
    EXPECT_EQ(right.glyphs[2].x, 0);
    EXPECT_EQ(right.glyphs[0].x + advance(right.glyphs[0]), wide);
    EXPECT_EQ(lastW.x + advance(lastW), wide);
    EXPECT_EQ(right.penX, wide);
    EXPECT_EQ(right.width, wide);

    TextLayout const centred = lay("A\nWWW", middle);
    ASSERT_EQ(centred.glyphs.size(), 5u);
    EXPECT_EQ(centred.glyphs[2].x, 0);
    EXPECT_NEAR(centred.glyphs[0].x + advance(centred.glyphs[0]) / 2.0, wide / 2.0, 1.0);
    EXPECT_EQ(centred.width, wide);

    // An emoji counts at its drawn width when a line is aligned.
    TextLayout const emoji = lay("WW\nA\U0001F600", end);
    ASSERT_EQ(emoji.glyphs.size(), 5u);
    GlyphItem const& smiley = emoji.glyphs[4];
    EXPECT_EQ(smiley.x + int64_t(smiley.xAdvance) * smiley.scaleNum / smiley.scaleDen, emoji.width);
    EXPECT_EQ(emoji.glyphs[1].x + advance(emoji.glyphs[1]), emoji.width);
}

TEST_F(TextRendererTest, GlyphsAreClippedAtEveryEdge) {
    // A 40 x 30 target inside rows of 48 words, and the same glyph drawn 80
    // pixels in from the edges of a large bitmap: every pixel of the target
    // must match its twin. The target's storage ends with its last pixel, so
    // a write past it trips the address sanitizer; the padding words must keep
    // their filler.
    int const width = 40, height = 30, stride = 48, offset = 80, bigSize = 220;
    uint32_t const filler = 0xDEADBEEF, colour = 0xFFFFFFFF;
    struct Case {
        char const* name;
        int x, y; // origin in pixels of the target
        bool visible;
    } const cases[] = {
        {"inside", 10, 25, true},
        {"over the left edge", -12, 25, true},
        {"over the right edge", 30, 25, true},
        {"over the top edge", 10, 8, true},
        {"over the bottom edge", 10, 40, true},
        {"over a corner", -14, 38, true},
        {"just left", -80, 25, false},
        {"just right", 41, 25, false},
        {"just above", 10, -40, false},
        {"just below", 10, 70, false},
    };
    for (char const* text : {"W", "\U0001F600"}) {
        TextLayout const l = lay(text);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(text) + ": " + c.name);
            std::vector<uint32_t> target(size_t(height - 1) * stride + width, filler);
            for (int y = 0; y < height; ++y)
                std::fill_n(target.begin() + ptrdiff_t(y) * stride, width, 0u);
            renderer_->render(target.data(), {c.x * 64, c.y * 64}, width, height, stride, l, colour, 64);

            std::vector<uint32_t> big(size_t(bigSize) * bigSize, 0);
            renderer_->render(big.data(), {(c.x + offset) * 64, (c.y + offset) * 64}, bigSize, bigSize,
                              bigSize, l, colour, 64);
            int mismatches = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    mismatches +=
                        target[size_t(y) * stride + x] != big[size_t(y + offset) * bigSize + x + offset];
                for (int x = width; x < stride && y < height - 1; ++x)
                    mismatches += target[size_t(y) * stride + x] != filler;
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_EQ(inkOf(target, width, height, stride).count > 0, c.visible);
        }
    }
}

TEST_F(TextRendererTest, GlyphsSkippedOutsideASmallerTargetChangeNoPixelInIt) {
    // Glyphs of every kind, plain and emboldened as the outline pass draws
    // them: a target cut from the top left of a larger one, on the same rows
    // and origin, must hold exactly the larger one's pixels there.
    TextLayout const l = lay("Ag\uF004\uF000\U0001F600\u20BF\nWy\U0001F600 j\u4E00f");
    int const width = (l.width >> 6) + 16, height = (l.ascent + l.bottom - l.refAscent) / 64 + 16;
    TextRenderer::Origin const origin{4 * 64 + 17, l.ascent + 6 * 64};
    for (int strength : {0, 128}) {
        SCOPED_TRACE(strength);
        std::vector<uint32_t> whole(size_t(width) * height, 0);
        renderer_->render(whole.data(), origin, width, height, width, l, 0xFFFFFFFF, strength);
        for (int w = 1; w <= width; w += 5) {
            for (int h = 1; h <= height; h += 6) {
                std::vector<uint32_t> part(size_t(width) * height, 0);
                renderer_->render(part.data(), origin, w, h, width, l, 0xFFFFFFFF, strength);
                int mismatches = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        size_t const i = size_t(y) * width + x;
                        mismatches += part[i] != (x < w && y < h ? whole[i] : 0u);
                    }
                ASSERT_EQ(mismatches, 0) << w << " x " << h;
            }
        }
    }
}

TEST_F(TextRendererTest, FarOutsideOriginsAndEmptyTargetsDrawNothing) {
    TextLayout const l = lay("W\U0001F600\nW");
    int const width = 16, height = 16;
    struct Case {
        int x, y;
    } const origins[] = {{INT_MIN, 0},       {INT_MAX, 0},       {0, INT_MIN},         {0, INT_MAX},
                         {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {-(1 << 30), 8 * 64}, {1 << 30, 8 * 64}};
    for (auto const& o : origins) {
        SCOPED_TRACE(std::to_string(o.x) + ", " + std::to_string(o.y));
        std::vector<uint32_t> bitmap(size_t(width) * height, 0);
        renderer_->render(bitmap.data(), {o.x, o.y}, width, height, width, l, 0xFFFFFFFF, 128);
        EXPECT_EQ(inkOf(bitmap, width, height, width).count, 0);
    }
    // No pixel to write: no storage is touched.
    renderer_->render(nullptr, {0, 8 * 64}, 0, 0, 0, l, 0xFFFFFFFF, 0);
    renderer_->render(nullptr, {0, 8 * 64}, 0, 100, 0, l, 0xFFFFFFFF, 0);
    renderer_->render(nullptr, {0, 8 * 64}, 100, 0, 100, l, 0xFFFFFFFF, 0);
}

TEST_F(TextRendererTest, HugeTextsAreCutWithinRange) {
    int64_t const limit = int64_t(1) << 29;
    struct Case {
        char const* name;
        std::string text;
        int anchor;
    } const cases[] = {
        {"one long line", std::string(20000, 'W'), start},
        {"one long right-aligned line", std::string(20000, 'W'), end},
        {"many lines",
         [] {
             std::string s;
             for (int i = 0; i < 10000; ++i)
                 s += "W\n";
             return s;
         }(),
         middle},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        zarn::test::LogCapture log(2);
        TextLayout const l = lay(c.text, c.anchor, 1000);
        EXPECT_TRUE(log.contains("[Text] Text too large to lay out, cut at byte ")) << log.text();
        ASSERT_FALSE(l.glyphs.empty());
        EXPECT_LT(l.glyphs.size(), c.text.size());
        for (auto const& g : l.glyphs) {
            ASSERT_LE(std::abs(int64_t(g.x)), limit);
            ASSERT_LE(std::abs(int64_t(g.y)), limit);
        }
        for (int v : {l.penX, l.penY, l.refAscent, l.ascent, l.width, l.bottom})
            EXPECT_LE(std::abs(int64_t(v)), limit);
        // Whatever remains still renders, clipped to its target.
        std::vector<uint32_t> bitmap(64 * 64, 0);
        TextLayout head = l;
        head.glyphs.resize(std::min<size_t>(head.glyphs.size(), 4));
        renderer_->render(bitmap.data(), {0, l.ascent}, 64, 64, 64, head, 0xFFFFFFFF, 0);
    }
}

TEST(TextRendererFonts, MissingFontsAreLoggedAndLeftOut) {
    char const* resources = std::getenv("FRONTIS_RESOURCES");
    ASSERT_NE(resources, nullptr) << "FRONTIS_RESOURCES is not set";
    testkit::TemporaryDirectory folder("text_fonts");
    fs::path const root = folder.path();
    // Only the solid icons, and a file that is no font in the emoji's place.
    fs::create_directories(root / "fonts/font-awesome");
    fs::create_directories(root / "fonts/noto-emoji");
    fs::copy_file(fs::path(resources) / "fonts/font-awesome/fa-solid-900.ttf",
                  root / "fonts/font-awesome/fa-solid-900.ttf");
    std::ofstream(root / "fonts/noto-emoji/NotoColorEmoji.ttf") << "not a font";

    zarn::test::LogCapture log(2);
    TextRenderer renderer;
    renderer.loadFonts(root);
    fs::remove_all(root);
    ASSERT_EQ(renderer.fonts.size(), 1u);
    std::string const prefix = "[Canvas] Failed to load FreeType face '" + root.string();
    for (char const* file :
         {"/fonts/roboto/Roboto-Bold.ttf' (err: 1)", "/fonts/font-awesome/fa-regular-400.ttf' (err: 1)",
          "/fonts/noto-emoji/NotoColorEmoji.ttf' (err: 2)",
          "/fonts/noto-sans-display/NotoSansDisplay-Bold.ttf' (err: 1)"})
        EXPECT_TRUE(log.contains(prefix + file)) << file << "\n" << log.text();
    EXPECT_FALSE(log.contains("fa-solid-900"));

    // The remaining font shapes what it has.
    layout::DrawState const state;
    TextLayout const l = renderer.layout("\uF000", state);
    ASSERT_EQ(l.glyphs.size(), 1u);
    EXPECT_NE(l.glyphs[0].glyph, 0u);

    TextRenderer none;
    TextLayout const empty = none.layout("A", state);
    EXPECT_TRUE(empty.glyphs.empty());
    EXPECT_EQ(empty.width + empty.bottom + empty.ascent + empty.refAscent + empty.penX + empty.penY, 0);
}

} // namespace
