// The unit's own layout file, res/layouts/zephra.pages.xml, drawn whole on a
// canvas of the unit's 1024 x 100 display, and its snapshots.
#include <canvas/CanvasGl.h>

#include "CanvasFixture.h"
#include "Ink.h"

#include <previewstest/PreviewInputs.h>

#include <layout/pages/Page.h>

#include <zarn/test/LogCapture.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using gltest::Rgba;

using namespace canvastest;
using previewstest::rgb565;

// The unit's display size; at and inkOf read frames of this size.
constexpr int kWidth = 1024, kHeight = 100;
// Input names in slot order: each input's previewSlot is its index here.
char const* const kInputs[] = {"dp", "hdmi", "sdi1", "sdi2", "sdi3", "sdi4"};

// The layout's styles.
Rgba const kBackground{0x10, 0x14, 0x18, 255};
Rgba const kPanel{0x1c, 0x23, 0x2b, 255};
Rgba const kAccent{0x3f, 0xa9, 0xf5, 255};
Rgba const kText{0xe8, 0xe8, 0xe8, 255};
Rgba const kOk{0x4c, 0xd9, 0x64, 255};

// Slot n's picture: red across, green down, its own blue, as RGB565.
std::uint16_t picture(int n, int x, int y, int w, int h) {
    // Red and green ramp from 0 to 255 over the width and height: x 360 of 720 gives 360 x 255 /
    // 719 = 127. Blue is 40 per slot, 200 for slot 5.
    return rgb565(x * 255 / (w - 1), y * 255 / (h - 1), 40 * n);
}

// What GL reads from a 565 texel, in 8 bits.
Rgba expand(std::uint16_t word) {
    auto channel = [](int value, int max) {
        // Scales a field to 8 bits with rounding: 16 of 31 gives (4080 + 15) / 31 = 132.
        return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    };
    // RGB565 keeps red in the top 5 bits, green in the middle 6 and blue in the low 5.
    return {channel(word >> 11, 31), channel((word >> 5) & 63, 63), channel(word & 31, 31), 255};
}

using canvastest::Ink;

class UnitLayout : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        for (int n = 0; n < 6; ++n) {
            std::string const base = std::string("dev.ingest.inputs.") + kInputs[n] + ".";
            tree.set(base + "w", 1920);
            tree.set(base + "h", 1080);
            tree.set(base + "format", "RGB full rec709 8");
            tree.set(base + "eotf", "sdr");
            // Every input is valid except the last, sdi4.
            tree.set(base + "valid", n != 5);
            tree.set(base + "previewSlot", n);
        }
        // The home page shows this input, whose preview is slot 1.
        tree.set("dev.ingest.inputCurrent", "hdmi");
        // A fixed IPv4 set-up in the _local keys.
        tree.set("_local.dhcp", false);
        tree.set("_local.ip4A", 192);
        tree.set("_local.ip4B", 168);
        tree.set("_local.ip4C", 1);
        tree.set("_local.ip4D", 20);
        tree.set("_local.ip4Prefix", 24);
        tree.set("_local.ip4Subnet", "255.255.255.0");
        tree.set("_local.ipChanged", true);
        previewstest::bindInputs(*previews);

        // Two large pictures (the snapshot's frame buffer grows for them) and four small ones.
        int const sizes[6][2] = {{480, 270}, {720, 400}, {64, 36}, {64, 36}, {64, 36}, {64, 36}};
        for (int n = 0; n < 6; ++n) {
            int const w = sizes[n][0], h = sizes[n][1];
            previewstest::fillSlot(
                *previews, n,
                previewstest::rgb565Texture(w, h, [=](int x, int y) { return picture(n, x, y, w, h); }),
                "RGB full rec709 8", "sdr");
        }

        // The layout comes from the source tree, so the test needs ZEPHRA_SOURCE_DIR set.
        char const* source = std::getenv("ZEPHRA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        makeCanvas(fs::path(source) / "res/layouts/zephra.pages.xml", kWidth, kHeight);
    }

    Ink inkOf(Rgba const& colour) const {
        // Reads the whole frame back and finds the pixels of exactly this colour.
        return Ink::of(readPixels(*frame), kWidth, kHeight, [&colour](Rgba const& p) { return p == colour; });
    }

    // The preview of slot n in the canvas rect: its picture's middle.
    void expectPreview(int n, RectT<int> const& rect) const {
        SCOPED_TRACE(kInputs[n]);
        // In the picture's middle red and green are near 128; blue is stored in 5 bits, so it is
        // compared as 40n with its low 3 bits cleared.
        Rgba const middle = at(rect.x + rect.w / 2, rect.y + rect.h / 2);
        EXPECT_NEAR(middle.r, 128, 10) << middle;
        EXPECT_NEAR(middle.g, 128, 10) << middle;
        EXPECT_NEAR(middle.b, (40 * n) >> 3 << 3, 10) << middle;
        // Near the top-left corner red and green are near zero, which shows the picture is not
        // flipped.
        Rgba const corner = at(rect.x + 1, rect.y + 1);
        EXPECT_LT(corner.r, 16) << corner;
        EXPECT_LT(corner.g, 16) << corner;
        // The pixels just left and right of the rect are background, so the picture fills exactly
        // its rect.
        EXPECT_EQ(at(rect.x - 1, rect.y + rect.h / 2), kBackground);
        EXPECT_EQ(at(rect.x + rect.w, rect.y + rect.h / 2), kBackground);
    }

    static void expectWithin(Ink const& ink, int left, int top, int right, int bottom) {
        EXPECT_GT(ink.count, 20);
        EXPECT_GE(ink.left, left);
        EXPECT_GE(ink.top, top);
        EXPECT_LE(ink.right, right);
        EXPECT_LE(ink.bottom, bottom);
    }
};

TEST_F(UnitLayout, HomePageAndItsSnapshots) {
    // Captures log lines at level 2; their text must stay empty throughout.
    zarn::test::LogCapture errors(2);
    step();
    EXPECT_EQ(errors.text(), "");

    // The frame, the current input's preview, its name and details, the inputs.
    EXPECT_EQ(at(1, 1), kBackground);
    EXPECT_EQ(at(1020, 98), kBackground);
    // The home page's preview of hdmi, slot 1, in its 160 x 90 box.
    expectPreview(1, {5, 5, 160, 90});
    Ink const title = inkOf(kAccent);
    expectWithin(title, 180, 4, 260, 40);
    Ink const details = inkOf(kText);
    expectWithin(details, 180, 40, 340, 68);
    Ink const valid = inkOf(kOk);
    expectWithin(valid, 680, 40, 1020, 68);

    // Enter: the canvas and every slot with an image, into the working folder.
    fs::path const out = dir / "out";
    fs::create_directory(out);
    {
        WorkingDirectory cwd(out);
        type("\n");
        // input(false, 0) must report true once Enter has been typed.
        EXPECT_TRUE(input(false, 0));
    }
    EXPECT_EQ(errors.text(), "");
    // The canvas snapshot must equal the frame, top row first.
    Ppm const screen = Ppm::read(out / "frontis.ppm");
    ASSERT_EQ(screen.width, kWidth);
    ASSERT_EQ(screen.height, kHeight);
    // Top row first, pixel for pixel what the frame holds.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(screen.at(x, y), at(x, y)) << x << ", " << y;

    // Each slot's snapshot has its texture's size and the picture's own pixels, to within 1 per
    // channel after the 565 expansion.
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        auto const& texture = *previews->slots[n]->texture;
        Ppm const shot = Ppm::read(out / ("lcd_preview" + std::to_string(n) + ".ppm"));
        ASSERT_EQ(shot.width, texture.width);
        ASSERT_EQ(shot.height, texture.height);
        // An undistorted copy: the picture's first row first.
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                Rgba const want = expand(picture(n, x, y, shot.width, shot.height));
                Rgba const got = shot.at(x, y);
                ASSERT_TRUE(std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 &&
                            std::abs(got.b - want.b) <= 1)
                    << x << ", " << y << ": " << got << " for " << want;
            }
    }
    // Only the six slots give snapshots.
    EXPECT_FALSE(fs::exists(out / "lcd_preview6.ppm"));
}

TEST_F(UnitLayout, EveryPageAndTheMenuDraw) {
    zarn::test::LogCapture errors(2);
    std::vector<std::string> visited;
    int position = 0;
    input(false, position);
    // input moves to each position in turn: nine pages are visited, and the step after them
    // returns home.
    for (int i = 0; i < 9; ++i) {
        step();
        visited.push_back(canvas->navigation->current->name);
        EXPECT_FALSE(canvas->drawables.empty()) << visited.back();
        EXPECT_EQ(at(1020, 98), kBackground) << visited.back();
        // The previews page shows all six slots side by side, 170 pixels apart.
        if (visited.back() == "previews")
            for (int n = 0; n < 6; ++n)
                expectPreview(n, {4 + 170 * n, 4, 160, 72});
        if (visited.back() == "network")
            expectWithin(inkOf(kText), 20, 50, 500, 90);
        input(false, ++position);
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"home", "previews", "input-dp", "input-hdmi", "input-sdi1",
                                                 "input-sdi2", "input-sdi3", "input-sdi4", "network"}));
    step();
    EXPECT_EQ(canvas->navigation->current->name, "home");

    // The press opens the menu over the page.
    input(true, position);
    step();
    // The menu's panel colour reaches the bottom right corner once the press has opened it.
    EXPECT_EQ(at(1020, 98), kPanel);
    expectWithin(inkOf(kAccent), 20, 28, 860, 80);
    EXPECT_EQ(errors.text(), "");
}

} // namespace
