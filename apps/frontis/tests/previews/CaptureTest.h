// Shared fixture of the capture tests: a GL context on the test thread (the
// capture's main thread), the thread pool running its loop, a started
// property store, and the capture made on demand and released (GL objects
// first) at the end.
#pragma once

#include <previews/PreviewsZephra.h>

#include <gltest/GlTestContext.h>
#include <layout/test/TestTree.h>
#include <properties/ThreadPool.h>
#include <proptest/WaitForFlush.h>

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace capturetest {

using namespace std::chrono_literals;

class CaptureTest : public gltest::GlTest {
protected:
    static void SetUpTestSuite() { ThreadPool::start_(1); }
    static void TearDownTestSuite() { ThreadPool::stop(); }

    void SetUp() override {
        GlTest::SetUp();
        tree.store->start();
    }

    void TearDown() override {
        release(previews);
        EXPECT_TRUE(proptest::waitForFlush(*tree.store));
        GlTest::TearDown();
    }

    // The capture as the program makes it, over this fixture's store.
    std::shared_ptr<PreviewsZephra> make(FpgaRegisters* registers = nullptr, char const* buffer = "",
                                         SystemRoot const& root = SystemRoot(), bool jpeg = false,
                                         bool fake = false) {
        return PreviewsZephra::create(tree.store, registers, buffer, jpeg, fake, nullptr, nullptr, root);
    }

    // What the program does at shut-down.
    static void release(std::shared_ptr<PreviewsZephra>& capture) {
        if (!capture)
            return;
        capture->waitJpeg();
        capture->releaseGl();
        capture.reset();
    }

    // One input of "dev.ingest.inputs" with its properties.
    void addInput(std::string const& name, int slot, int w, int h,
                  std::string const& format = "RGB rec709 full 8bpc", std::string const& eotf = "sdr",
                  bool valid = true) {
        std::string const base = "dev.ingest.inputs." + name + ".";
        tree.set(base + "w", w);
        tree.set(base + "h", h);
        tree.set(base + "format", format);
        tree.set(base + "eotf", eotf);
        tree.set(base + "eotfForce", std::string());
        tree.set(base + "previewSlot", slot);
        tree.set(base + "valid", valid);
    }

    // Waits, running no frame, until changes of the tree have reached the
    // capture's delayed actions and these have run: a timer of the pool's
    // single worker, set to expire after them, has fired.
    void settle() {
        ASSERT_TRUE(proptest::waitForFlush(*tree.store));
        std::promise<void> fired;
        boost::asio::steady_timer timer(ThreadPool::ioContext(), 2 * PreviewsZephra::kActionDelay);
        timer.async_wait([&fired](boost::system::error_code const&) { fired.set_value(); });
        ASSERT_EQ(fired.get_future().wait_for(20s), std::future_status::ready);
    }

    // Runs frames of the capture until condition holds (false after 20 s).
    bool framesUntil(std::function<bool()> const& condition) {
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            previews->update(nullptr, nullptr);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Runs frames for a while (for checks that nothing more happens).
    void framesFor(std::chrono::milliseconds duration) {
        auto const until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            previews->update(nullptr, nullptr);
            std::this_thread::sleep_for(2ms);
        }
    }

    PreviewSlot& slot(int n) { return *previews->slots[n]; }

    layout::test::TestTree tree;
    std::shared_ptr<PreviewsZephra> previews;
};

} // namespace capturetest
