#include <canvas/GlDrawableRect.h>

#include <gl/GlFBOBinding.h>
#include <gl/programs/orthographic.h>
#include <gltest/GlTestContext.h>

#include <vector>

namespace {

using gltest::GlTest;
using gltest::Rgba;

constexpr int kW = 40, kH = 30;
constexpr RectT<int> kRect{5, 4, 30, 20};
Rgba const kBackground{64, 64, 64, 255};
Rgba const kFill{0x10, 0x20, 0xC0, 255};
Rgba const kLine{0xF0, 0xA0, 0x00, 255};

class GlDrawableRectTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        target = std::make_unique<GlFBO>(kW, kH);
        rect = std::make_shared<GlDrawableRect>(programs::orthographic(kW, kH, false));
    }
    void TearDown() override {
        rect.reset();
        target.reset();
        GlTest::TearDown();
    }

    void drawOnce() {
        GlFBOBinding binding(target.get());
        glClearColor(0.25f, 0.25f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        rect->draw(nullptr);
    }

    // y counted from the top.
    Rgba at(int x, int y) const { return pixelAt(*target, x, kH - 1 - y); }

    std::unique_ptr<GlFBO> target;
    std::shared_ptr<GlDrawableRect> rect;
};

TEST_F(GlDrawableRectTest, FillsTheRectAndDrawsItsBorderInside) {
    rect->set(kRect, 0xFF1020C0, 0xFFF0A000, 0, 0, 0);
    drawOnce();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            bool const inside =
                x >= kRect.x && x < kRect.x + kRect.w && y >= kRect.y && y < kRect.y + kRect.h;
            ASSERT_EQ(at(x, y), inside ? kFill : kBackground) << x << ", " << y;
        }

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
    for (int x = kRect.x; x < kRect.x + kRect.w; ++x) {
        Rgba const p = at(x, kRect.y);
        line += p == kLine;
        fill += p == kFill;
    }
    EXPECT_GT(line, 5);
    EXPECT_GT(fill, 5);
}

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

} // namespace
