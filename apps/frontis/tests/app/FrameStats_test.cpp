#include <app/FrameStats.h>

#include <display/DisplayZephra.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/RecordingRegisterAccessor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A display with registers, whose knob fields the test sets, and a clock the
// test steps.
class FrameStatsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadGlLibraries(); }

    void SetUp() override {
        tree.addUioDevice();
        registers = std::make_unique<FpgaRegisters>("80000000.shm", tree.root(), accessor);
        display = std::make_unique<DisplayZephra>(registers.get(), "", false, tree.root());
        setKnob(63, false);
    }

    // count: the register's knob count (position 63 - count); released: button bit.
    void setKnob(std::uint32_t count, bool released) {
        accessor->deviceWrite(0x158, count << 11 | (released ? 1u << 10 : 0u) | 0x6);
    }

    FrameStats::Clock clock() {
        return [this] { return now; };
    }

    // Ticks every interval until the clock has moved by span.
    void tickFor(FrameStats& stats, Clock::duration span, Clock::duration interval) {
        for (Clock::time_point const end = now + span; now < end;) {
            now += interval;
            stats.tick(*display);
        }
    }

    fpgatest::FakeSystemTree tree;
    std::shared_ptr<fpgatest::RecordingRegisterAccessor> accessor =
        std::make_shared<fpgatest::RecordingRegisterAccessor>();
    std::unique_ptr<FpgaRegisters> registers;
    std::unique_ptr<DisplayZephra> display;
    Clock::time_point now{};
    std::ostringstream out;
};

TEST_F(FrameStatsTest, OneLineASecondRewrittenInPlace) {
    FrameStats stats(out, clock());
    EXPECT_EQ(out.str(), "\n");
    auto scene = stats.addTimer("scene");
    auto readPixels = stats.addTimer("readPixels");
    auto unused = stats.addTimer("texImage");

    // The first tick after more than a second has counted nothing yet.
    now += 1500ms;
    stats.tick(*display);
    EXPECT_EQ(out.str(), "\n");

    scene->record(1500us);
    scene->record(2500us);
    readPixels->record(700us);
    setKnob(20, false);
    tickFor(stats, 1s + 1ms, 7ms);
    EXPECT_EQ(out.str(), "\n\r142.857 fps - scene: 2000us readPixels: 700us rot: 43 1     ");

    // Without records a timer shows its last average; a released one is gone.
    out.str("");
    scene->record(10us);
    readPixels.reset();
    setKnob(0, true);
    tickFor(stats, 1s + 1ms, 7ms);
    EXPECT_EQ(out.str(), "\r142.857 fps - scene: 10us rot: 63 0     ");
    out.str("");
    tickFor(stats, 1s + 1ms, 7ms);
    EXPECT_EQ(out.str(), "\r142.857 fps - scene: 10us rot: 63 0     ");
    EXPECT_FALSE(unused->used.load());
}

TEST_F(FrameStatsTest, RateOfAPeriodThatRanLong) {
    FrameStats stats(out, clock());
    stats.tick(*display);
    stats.tick(*display);
    out.str("");
    now += 4s;
    stats.tick(*display);
    // Two frames over four seconds, reported by the tick that ended the period.
    EXPECT_EQ(out.str(), "\r0.5 fps - rot: 0 1     ");
}

} // namespace
