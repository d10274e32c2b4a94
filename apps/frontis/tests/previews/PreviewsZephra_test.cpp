#include <previews/PreviewsZephra.h>

#include "CaptureTest.h"

#include <previewstest/FakePreviewFpga.h>
#include <previewstest/PreviewInputs.h>

#include <diagnostics/UsecTimer.h>
#include <fpgatest/errorOf.h>
#include <gl/GlTexture.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using capturetest::CaptureTest;
using previewstest::FakePreviewFpga;
using Kind = fpgatest::RecordingRegisterAccessor::Kind;
using namespace std::chrono_literals;

// A picture whose every pixel differs from its neighbours.
std::uint16_t picture(int x, int y) {
    return static_cast<std::uint16_t>(x * 7 + y * 1031 + (x >> 11) * 13);
}

std::vector<std::uint16_t> expected(int w, int h) {
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * w + x] = picture(x, y);
    return pixels;
}

class CaptureWithFpga : public CaptureTest {
protected:
    void makeWithFpga() { previews = make(fpga.registers(), FakePreviewFpga::kBufferName, fpga.root()); }

    // The capture register's stores since the last clear, in order.
    std::vector<std::uint32_t> captureStores() const {
        std::vector<std::uint32_t> values;
        for (auto const& access : fpga.accessor().stores())
            if (access.offset == FakePreviewFpga::kCaptureWord)
                values.push_back(access.value);
        return values;
    }

    // Reads slot n into its record from an input of w x h as the FPGA's decimated image.
    bool readAs(int n, int w, int h) {
        slot(n).inputWidth = w;
        slot(n).inputHeight = h;
        return previews->readSlot(n, slot(n), nullptr, nullptr);
    }

    mutable FakePreviewFpga fpga;
};

TEST_F(CaptureTest, ListenersRunNewestFirstAndGoByTheirHandle) {
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 3);
    previews = make();

    std::string calls;
    auto token = std::make_shared<int>(0);
    auto const a = previews->addListener([&calls, token] { calls += 'a'; });
    // A listener may look a slot up: that takes the inputs mutex inside the listener mutex.
    auto const b = previews->addListener([&] { calls += std::to_string(previews->previewSlot("hdmi")); });
    auto const c = previews->addListener([&calls] { calls += 'c'; });
    EXPECT_EQ((std::set<PreviewsZephra::ListenerHandle>{a, b, c}).size(), 3u);

    previews->notifyListeners();
    EXPECT_EQ(calls, "c3a");

    calls.clear();
    previews->removeListener(b);
    previews->removeListener(b);     // gone already
    previews->removeListener(c + 1); // never given out
    previews->notifyListeners();
    EXPECT_EQ(calls, "ca");

    calls.clear();
    EXPECT_EQ(token.use_count(), 2);
    previews->removeListener(a); // the last one: its callback is destroyed with it
    EXPECT_EQ(token.use_count(), 1);
    previews->notifyListeners();
    EXPECT_EQ(calls, "c");
}

TEST_F(CaptureTest, SlotOfAnInputIsItsPreviewSlotValue) {
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 3);
    tree.set("dev.ingest.inputs.far.previewSlot", 9); // no range check
    tree.set("dev.ingest.inputs.below.previewSlot", -2);
    tree.set("dev.ingest.inputs.wide.previewSlot", (std::int64_t(1) << 32) + 5); // cut to 32 bits
    tree.set("dev.ingest.inputs.text.previewSlot", std::string("two"));          // integer form of a text
    tree.node("dev.ingest.inputs.empty.previewSlot");                            // no value
    tree.set("dev.ingest.inputs.none.w", 1920);                                  // no previewSlot at all
    previews = make();

    struct Case {
        char const* input;
        int slot;
    } const cases[] = {
        {"hdmi", 3},   {"far", 9},   {"below", -2},   {"wide", 5}, {"text", 0},
        {"empty", -1}, {"none", -1}, {"unknown", -1}, {"", -1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(previews->previewSlot(c.input), c.slot) << c.input;

    // The value is read when asked for, not when bound.
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 5);
    EXPECT_EQ(previews->previewSlot("hdmi"), 5);
}

TEST_F(CaptureWithFpga, RequestsGoRoundTheEnabledSlotsOneAtATime) {
    for (auto [name, n] : {std::pair{"a", 0}, {"b", 2}, {"c", 3}, {"d", 5}})
        addInput(name, n, 64, 32);
    makeWithFpga();
    // Creation resets and enables the capture.
    EXPECT_EQ(captureStores(), (std::vector<std::uint32_t>{0x200, 0x000, 0x100}));
    fpga.clearAccesses();

    // The first frame only asks: done count read, request pulse, one-hot select, start pulse.
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_EQ(captureStores(), (std::vector<std::uint32_t>{0x8100, 0x0100, 0x0101, 0x0501, 0x0101}));

    // While the capture runs, frames return at once without touching the select.
    fpga.clearAccesses();
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_TRUE(captureStores().empty());
    EXPECT_EQ(fpga.requests(), std::vector<int>{});

    std::vector<int> read;
    for (int i = 0; i < 6; ++i) {
        fpga.writeImage(fpga.requests().empty() ? 0 : fpga.requests().back(), 64, 32, picture);
        fpga.complete();
        read.push_back(previews->update(nullptr, nullptr));
    }
    EXPECT_EQ(read, (std::vector<int>{0, 2, 3, 5, 0, 2}));
    EXPECT_EQ(fpga.requests(), (std::vector<int>{2, 3, 5, 0, 2, 3}));
    for (int n : {0, 2, 3, 5}) {
        EXPECT_TRUE(slot(n).ready) << n;
        EXPECT_EQ(slot(n).width, 64) << n;
    }
    EXPECT_FALSE(slot(1).ready);
    EXPECT_FALSE(slot(1).texture);
}

TEST_F(CaptureWithFpga, TilesAreReadWithTheirDecimationIntoTheTexture) {
    makeWithFpga();
    struct Case {
        char const* what;
        int inputW, inputH;
        std::uint32_t hx, vx;
        int w, h;
    } const cases[] = {
        {"3840 x 2160 halved: the first tile column of band 0", 3840, 2160, 1, 1, 1920, 1080},
        {"two tile columns of one band", 2100, 6, 0, 0, 2100, 6},
        {"two bands of one column", 10, 3100, 0, 0, 10, 3100},
        {"a quarter of the width", 1000, 8, 2, 0, 250, 8},
        {"odd width: rows packed, not padded to 4 bytes", 7, 5, 0, 0, 7, 5},
        {"odd width after decimation", 1935, 11, 3, 1, 241, 5},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        n = (n + 1) % PreviewsZephra::SLOTS;
        fpga.setDecimation(n, c.hx, c.vx);
        fpga.writeImage(n, c.w, c.h, picture);
        ASSERT_TRUE(readAs(n, c.inputW, c.inputH));
        EXPECT_EQ(slot(n).width, c.w);
        EXPECT_EQ(slot(n).height, c.h);
        EXPECT_EQ(slot(n).stride, c.w);
        ASSERT_TRUE(slot(n).texture);
        EXPECT_TRUE(slot(n).ready);
        EXPECT_TRUE(previewstest::texturePixels(*slot(n).texture) == expected(c.w, c.h));
        EXPECT_EQ(GlTest::drainErrors(), GLenum(GL_NO_ERROR));
    }

    // The second tile of 3840 x 2160 starts 12 MiB after the first.
    fpga.setDecimation(6, 0, 0);
    fpga.writeImage(6, 3840, 2160, picture);
    ASSERT_TRUE(readAs(6, 3840, 2160));
    EXPECT_EQ(slot(6).pixels[2048], picture(2048, 0));
    EXPECT_EQ(slot(6).pixels[std::size_t(2159) * 3840 + 3839], picture(3839, 2159));
    EXPECT_TRUE(slot(6).pixels == expected(3840, 2160));
}

// The image must stay inside its slot's 24 MiB: two tiles of 2048 x 3072.
TEST_F(CaptureWithFpga, SizesOutsideTheSlotRegionMakeItNotReady) {
    makeWithFpga();
    zarn::test::LogCapture log(2);
    struct Case {
        int w, h;
        bool fits;
    } const cases[] = {
        {4096, 3072, true},  {2048, 6144, true},  {1, 1, true},         {-1, -1, false},
        {4097, 3072, false}, {4096, 3073, false}, {2049, 3073, false},  {2048, 6145, false},
        {0, 1080, false},    {1920, 0, false},    {99999, 3000, false}, {2147483647, 2147483647, false},
    };
    fpga.setDecimation(6, 0, 0);
    fpga.writeImage(6, 64, 32, picture);
    ASSERT_TRUE(readAs(6, 64, 32));
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        log.clear();
        // Slot 6 is the last region: an image that fits ends exactly at the buffer's end.
        EXPECT_EQ(readAs(6, c.w, c.h), c.fits);
        EXPECT_EQ(slot(6).ready, c.fits);
        if (c.fits) {
            EXPECT_TRUE(log.lines().empty()) << log.text();
            continue;
        }
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_EQ(log.lines()[0].severity, 2);
        EXPECT_NE(log.lines()[0].text.find("[Previews] Slot 6: no image of "), std::string::npos)
            << log.lines()[0].text;
        // The same size again is not logged again, and nothing is allocated for it.
        EXPECT_FALSE(readAs(6, c.w, c.h));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_LE(slot(6).pixels.size(), std::size_t(4096) * 3072);
        // The texture of the last good image is kept.
        ASSERT_TRUE(slot(6).texture);
    }
    // A size too large for the texture is cut to GL_MAX_TEXTURE_SIZE first.
    EXPECT_EQ(slot(6).width, previews->maxTextureSize);
}

TEST_F(CaptureWithFpga, TimeoutAndErrorResetTheCaptureAndMoveOn) {
    addInput("a", 1, 16, 8);
    addInput("b", 4, 16, 8);
    makeWithFpga();
    fpga.writeImage(1, 16, 8, picture);
    fpga.writeImage(4, 16, 8, picture);
    fpga.setDoneCount(15);
    EXPECT_EQ(previews->update(nullptr, nullptr), -1); // asks for slot 1 at count 15
    fpga.complete();                                   // 15 wraps to 0: completed
    EXPECT_EQ(previews->update(nullptr, nullptr), 1);
    EXPECT_TRUE(slot(1).ready);

    // Slot 4 never completes: abandoned after 100 ms with two reset pulses.
    std::this_thread::sleep_for(150ms);
    fpga.clearAccesses();
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_EQ(fpga.resetPulses(), 2);
    EXPECT_FALSE(slot(4).ready);
    EXPECT_EQ(fpga.requests(), std::vector<int>{1});

    // The FPGA reports an error for slot 1: one reset pulse, slot 1 not ready, slot 4 asked for.
    fpga.clearAccesses();
    fpga.complete(true);
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_EQ(fpga.resetPulses(), 1);
    EXPECT_FALSE(slot(1).ready);
    EXPECT_TRUE(slot(1).texture); // still drawn by the canvas
    EXPECT_EQ(fpga.requests(), std::vector<int>{4});

    // resetCapture pulses the reset and enables the capture; the request stays pending.
    fpga.clearAccesses();
    previews->resetCapture();
    EXPECT_EQ(fpga.resetPulses(), 1);
    EXPECT_EQ(captureStores().size(), 3u);
    EXPECT_EQ(fpga.lastCaptureStore() & 0x3FF, 0x110u); // enabled, slot 4 still selected
    fpga.complete();
    EXPECT_EQ(previews->update(nullptr, nullptr), 4);
    EXPECT_TRUE(slot(4).ready);
}

TEST_F(CaptureWithFpga, NoEnabledSlotTouchesNoRegister) {
    addInput("off", 2, 16, 8, "RGB rec709 full 8bpc", "sdr", false);
    makeWithFpga();
    fpga.clearAccesses();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_TRUE(fpga.accessor().accesses().empty());
}

TEST_F(CaptureWithFpga, TimersRecordTheCopyAndTheUpload) {
    makeWithFpga();
    UsecTimer preview("preview"), texImage("texImage");
    fpga.writeImage(3, 32, 16, picture);
    slot(3).inputWidth = 32;
    slot(3).inputHeight = 16;
    ASSERT_TRUE(previews->readSlot(3, slot(3), &preview, &texImage));
    EXPECT_EQ(preview.count.load(), 1);
    EXPECT_EQ(texImage.count.load(), 1);
    // A size that is refused records nothing.
    slot(3).inputWidth = 0;
    EXPECT_FALSE(previews->readSlot(3, slot(3), &preview, &texImage));
    EXPECT_EQ(preview.count.load(), 1);
}

TEST_F(CaptureTest, WithoutABufferWideInputsAreHalved) {
    previews = make();
    struct Case {
        int inputW, inputH, w, h;
    } const cases[] = {{1921, 1080, 960, 540}, {1920, 1080, 1920, 1080}, {3840, 2160, 1920, 1080}};
    for (auto const& c : cases) {
        slot(0).inputWidth = c.inputW;
        slot(0).inputHeight = c.inputH;
        ASSERT_TRUE(previews->readSlot(0, slot(0), nullptr, nullptr)) << c.inputW;
        EXPECT_EQ(slot(0).width, c.w) << c.inputW;
        EXPECT_EQ(slot(0).height, c.h) << c.inputW;
        EXPECT_EQ(slot(0).texture->width, c.w) << c.inputW;
    }
}

TEST(PreviewsZephraBuffer, MustHoldSevenSlotRegions) {
    gltest::GlTestContext::current();
    layout::test::TestTree tree;
    auto const make = [&](FakePreviewFpga& fpga) {
        auto capture = PreviewsZephra::create(tree.store, fpga.registers(), FakePreviewFpga::kBufferName,
                                              false, false, nullptr, nullptr, fpga.root());
        capture->releaseGl();
    };
    FakePreviewFpga small(176160767);
    EXPECT_EQ(fpgatest::errorOf([&] { make(small); }), "previews buffer too small? (176160767 < 176160768");
    FakePreviewFpga unreadable;
    std::filesystem::remove(unreadable.tree().path("/sys/class/udmabuf/udmabuf_previews/size"));
    EXPECT_EQ(fpgatest::errorOf([&] { make(unreadable); }), "previews buffer too small? (-1 < 176160768");
    FakePreviewFpga exact;
    EXPECT_EQ(fpgatest::errorOf([&] { make(exact); }), "(no exception)");

    // A register map with an empty buffer name reads no buffer: the slots get test patterns.
    FakePreviewFpga none(0);
    auto capture =
        PreviewsZephra::create(tree.store, none.registers(), "", false, false, nullptr, nullptr, none.root());
    capture->slots[2]->inputWidth = 8;
    capture->slots[2]->inputHeight = 4;
    EXPECT_TRUE(capture->readSlot(2, *capture->slots[2], nullptr, nullptr));
    EXPECT_EQ(capture->slots[2]->pixels[0], 0xFFFF); // the grid's first line
    capture->releaseGl();
}

TEST(PreviewsZephraRelease, LeavesNoGlObjectToTheDestructor) {
    gltest::GlTestContext::current();
    layout::test::TestTree tree;
    zarn::test::LogCapture log(2);
    {
        auto capture = PreviewsZephra::create(tree.store, nullptr, "", false, false, nullptr, nullptr);
        capture->slots[1]->inputWidth = 8;
        capture->slots[1]->inputHeight = 4;
        ASSERT_TRUE(capture->readSlot(1, *capture->slots[1], nullptr, nullptr));
        capture->releaseGl();
        EXPECT_FALSE(capture->slots[1]->texture);
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();
    {
        // Without releaseGl() the destructor makes no GL call: it says so instead.
        auto capture = PreviewsZephra::create(tree.store, nullptr, "", false, false, nullptr, nullptr);
        capture->slots[1]->inputWidth = 8;
        capture->slots[1]->inputHeight = 4;
        ASSERT_TRUE(capture->readSlot(1, *capture->slots[1], nullptr, nullptr));
    }
    EXPECT_EQ(
        log.count("[Previews] GL objects were not released before the capture went; left to the GL context"),
        1);
}

} // namespace
