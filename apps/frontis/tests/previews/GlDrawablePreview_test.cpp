#include <previews/GlDrawablePreview.h>

#include <previewstest/PreviewInputs.h>

#include <color/EotfConfig.h>
#include <gl/GlFBOBinding.h>
#include <gl/programs/orthographic.h>
#include <gltest/GlTestContext.h>
#include <layout/test/TestTree.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using gltest::GlTest;
using gltest::Rgba;

using layout::test::TestTree;
using previewstest::rgb565;
using previewstest::rgb565Texture;

constexpr int kW = 48, kH = 32;
constexpr RectT<int> kRect{8, 6, 32, 18};

// The value GL reads from a 565 texel channel of `bits` bits, as 0..1.
double unorm(int value8, int bits) {
    int const max = (1 << bits) - 1;
    return double(value8 >> (8 - bits)) / max;
}

// One table entry the way the transfer-function pass is specified: the
// function at i / 63, sRGB-encoded, at most 1.
double tableEntry(EotfConfig const& config, int i) {
    double const v = static_cast<float>(config.transfer->apply(static_cast<float>(i) / 63));
    double const e = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return std::min(static_cast<float>(e), 1.0f);
}

// What the lookup pass makes of a channel that the colour pass wrote as 8 bits.
int afterTable(EotfDef const& def, double channel) {
    auto const config = makeEotfConfig(def, 100, EotfOverrides{0, 0, 0, false}, true);
    double const x = std::round(channel * 255) / 255 * 63;
    int const i0 = static_cast<int>(std::floor(x)), i1 = std::min(i0 + 1, 63);
    double const f = x - i0;
    return static_cast<int>(
        std::lround((tableEntry(*config, i0) * (1 - f) + tableEntry(*config, i1) * f) * 255));
}

class GlDrawablePreviewTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        previews = PreviewsZephra::create(tree.store, nullptr, "", false, false, nullptr, nullptr);
        tree.set("dev.ingest.inputs.hdmi.previewSlot", 2);
        tree.set("dev.ingest.inputs.sdi1.previewSlot", 4);
        tree.node("dev.ingest.inputs.dp.w"); // an input without a slot
        previewstest::bindInputs(*previews);
        target = std::make_unique<GlFBO>(kW, kH);
        drawable = std::make_shared<GlDrawablePreview>(previews, programs::orthographic(kW, kH));
    }

    void TearDown() override {
        drawable.reset();
        target.reset();
        if (previews)
            previews->releaseGl();
        previews.reset();
        GlTest::TearDown();
    }

    void fill(int slot, int r, int g, int b, std::string const& format = "RGB full rec709 8",
              std::string const& eotf = "sdr", int w = 64, int h = 36) {
        previewstest::fillSlot(*previews, slot,
                               rgb565Texture(w, h, [=](int, int) { return rgb565(r, g, b); }), format, eotf);
    }

    // Clears the target to dark grey and draws the drawable once.
    void drawOnce() {
        GlFBOBinding binding(target.get());
        glClearColor(0.25f, 0.25f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawable->draw(nullptr);
    }

    Rgba centre() const { return pixelAt(*target, kRect.x + kRect.w / 2, kRect.y + kRect.h / 2); }
    Rgba outside() const { return pixelAt(*target, 2, 2); }

    TestTree tree;
    std::shared_ptr<PreviewsZephra> previews; // made once the context is current
    std::shared_ptr<GlDrawablePreview> drawable;
    std::unique_ptr<GlFBO> target;
    Rgba const background{64, 64, 64, 255};
};

void expectNear(Rgba const& got, int r, int g, int b, int tolerance) {
    EXPECT_NEAR(got.r, r, tolerance) << got;
    EXPECT_NEAR(got.g, g, tolerance) << got;
    EXPECT_NEAR(got.b, b, tolerance) << got;
}

TEST_F(GlDrawablePreviewTest, FollowsTheSlotOfItsInput) {
    fill(2, 255, 0, 0);
    fill(4, 0, 0, 255);
    drawable->update(kRect, "hdmi");
    EXPECT_EQ(drawable->slot, 2);
    drawOnce();
    EXPECT_EQ(centre(), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(outside(), background);
    // The rect's corners are inside, the pixels next to them outside.
    EXPECT_EQ(pixelAt(*target, kRect.x, kRect.y), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*target, kRect.x + kRect.w - 1, kRect.y + kRect.h - 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*target, kRect.x - 1, kRect.y), background);
    EXPECT_EQ(pixelAt(*target, kRect.x + kRect.w, kRect.y + kRect.h - 1), background);

    // The server moves hdmi to slot 4: the drawable follows once the capture
    // calls its listeners, without a new update.
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 4);
    drawOnce();
    EXPECT_EQ(centre(), (Rgba{255, 0, 0, 255}));
    previews->notifyListeners();
    drawOnce();
    EXPECT_EQ(centre(), (Rgba{0, 0, 255, 255}));

    struct Case {
        char const* input;
        char const* why;
    } const nothing[] = {
        {"dp", "an input without previewSlot"},
        {"unknown", "an input the capture does not know"},
        {"sdi1", "a slot without image"},
    };
    previews->slots[4]->texture.reset();
    for (auto const& c : nothing) {
        SCOPED_TRACE(c.why);
        drawable->update(kRect, c.input);
        drawOnce();
        EXPECT_EQ(centre(), background);
    }

    // Once the drawable is gone the capture's walk calls nothing of it.
    drawable.reset();
    previews->notifyListeners();
}

TEST_F(GlDrawablePreviewTest, ConvertsTheSlotsColours) {
    drawable->update(kRect, "hdmi");
    // Rec.709 red as Cr, Y, Cb in the texture's red, green and blue.
    int const cr = 255, y = 54, cb = 99;
    fill(2, cr, y, cb, "YCbCr 4:4:4 rec709 full 8");
    drawOnce();
    ColorConversion const& c = previews->slots[2]->conversion;
    double const in[3] = {unorm(cr, 5), unorm(y, 6), unorm(cb, 5)};
    int expected[3];
    for (int r = 0; r < 3; ++r) {
        double v = c.add(r);
        for (int k = 0; k < 3; ++k)
            v += c.matrix(r, k) * (in[k] - c.sub(k));
        expected[r] = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    Rgba const red = centre();
    expectNear(red, expected[0], expected[1], expected[2], 2);
    EXPECT_GT(red.r, 240);
    EXPECT_LT(red.g, 16);

    // A format that is not valid keeps the conversion loaded last...
    previews->slots[2]->format = ColorDef::parse("nonsense");
    drawOnce();
    EXPECT_EQ(centre(), red);
    // ...and a new drawable, which has none loaded, shows the texture as it is.
    drawable = std::make_shared<GlDrawablePreview>(previews, programs::orthographic(kW, kH));
    drawable->update(kRect, "hdmi");
    drawOnce();
    expectNear(centre(), int(std::lround(in[0] * 255)), int(std::lround(in[1] * 255)),
               int(std::lround(in[2] * 255)), 1);
}

TEST_F(GlDrawablePreviewTest, TransferFunctionPassFollowsTheSlotTheSwitchAndTheGeneration) {
    int const r = 130, g = 132, b = 130; // 16/31, 33/63, 16/31 as read
    double const in[3] = {unorm(r, 5), unorm(g, 6), unorm(b, 5)};
    auto expectAfter = [&](EotfDef const& def) {
        expectNear(centre(), afterTable(def, in[0]), afterTable(def, in[1]), afterTable(def, in[2]), 2);
    };
    fill(2, r, g, b, "RGB full rec709 8", "hlg");
    fill(4, r, g, b, "RGB full rec709 8", "pq");
    ASSERT_EQ(previews->slots[2]->generation, previews->slots[4]->generation);
    drawable->update(kRect, "hdmi");

    drawOnce();
    EXPECT_TRUE(drawable->eotfFbo);
    expectAfter(previews->slots[2]->eotf);
    EXPECT_EQ(outside(), background);

    // Moved to a slot of the same generation but another function: a new table.
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 4);
    previews->notifyListeners();
    drawOnce();
    expectAfter(previews->slots[4]->eotf);
    Rgba const pq = centre();

    // The slot's function changes: its generation moves, and so does the table.
    previews->slots[4]->eotf = EotfDef::parse("hlg");
    drawOnce();
    EXPECT_EQ(centre(), pq) << "the same generation keeps the table";
    ++previews->slots[4]->generation;
    drawOnce();
    expectAfter(previews->slots[4]->eotf);

    // Switched off, or an SDR slot: straight to the target, the pass released.
    Rgba const raw{static_cast<std::uint8_t>(std::lround(in[0] * 255)),
                   static_cast<std::uint8_t>(std::lround(in[1] * 255)),
                   static_cast<std::uint8_t>(std::lround(in[2] * 255)), 255};
    previews->eotfEnabled = false;
    drawOnce();
    EXPECT_FALSE(drawable->eotfFbo);
    EXPECT_FALSE(drawable->eotfProgram);
    expectNear(centre(), raw.r, raw.g, raw.b, 1);
    previews->eotfEnabled = true;
    previews->slots[4]->eotf = EotfDef::parse("sdr");
    drawOnce();
    EXPECT_FALSE(drawable->eotfFbo);
    expectNear(centre(), raw.r, raw.g, raw.b, 1);
}

TEST_F(GlDrawablePreviewTest, ScalerResamplesIntoTheRectAndRebuildsOnlyForNewSizes) {
    // Left half red, right half blue.
    auto halves = [](int w, int h) {
        return rgb565Texture(w, h,
                             [w](int x, int) { return x < w / 2 ? rgb565(255, 0, 0) : rgb565(0, 0, 255); });
    };
    previewstest::fillSlot(*previews, 2, halves(64, 36), "RGB full rec709 8", "sdr");
    drawable->update(kRect, "hdmi");
    int const left = kRect.x + kRect.w / 4, right = kRect.x + 3 * kRect.w / 4, row = kRect.y + kRect.h / 2;

    for (bool scaler : {false, true, false}) {
        SCOPED_TRACE(scaler ? "scaler on" : "scaler off");
        previews->scalerEnabled = scaler;
        drawOnce();
        expectNear(pixelAt(*target, left, row), 255, 0, 0, 2);
        expectNear(pixelAt(*target, right, row), 0, 0, 255, 2);
        EXPECT_EQ(outside(), background);
    }
    ASSERT_TRUE(drawable->scalerFbo2) << "kept while the scaler is off";
    EXPECT_EQ(drawable->scalerFbo2->width, kRect.w);
    EXPECT_EQ(drawable->scalerFbo2->height, kRect.h);

    previews->scalerEnabled = true;
    auto const first = drawable->scalerProgram1, second = drawable->scalerProgram2;
    drawOnce();
    EXPECT_EQ(drawable->scalerProgram1, first);
    EXPECT_EQ(drawable->scalerProgram2, second);
    // A new source width alone reallocates nothing and keeps the programs.
    previewstest::fillSlot(*previews, 2, halves(48, 36), "RGB full rec709 8", "sdr");
    drawOnce();
    EXPECT_EQ(drawable->scalerProgram1, first);
    EXPECT_EQ(drawable->scalerProgram2, second);
    // A new rect width does.
    RectT<int> const wider{kRect.x, kRect.y, kRect.w + 4, kRect.h};
    drawable->update(wider, "hdmi");
    drawOnce();
    EXPECT_NE(drawable->scalerProgram1, first);
    EXPECT_NE(drawable->scalerProgram2, second);
    EXPECT_EQ(drawable->scalerFbo2->width, wider.w);
    expectNear(pixelAt(*target, wider.x + wider.w - 2, row), 0, 0, 255, 2);
}

} // namespace
