/*
 * Tests the pool's thread count and its start and stop cycle, and its delayed actions. One group
 * checks that work posted while the pool is stopped waits for the next start. It also checks that
 * stop() destroys queued and timer handlers unrun, that a throwing handler leaves the loop
 * running, and that a child process exits without logging from a handler left queued. The fixture
 * gives each delayed-action test a single worker, so handlers run one at a time in order.
 * drainTimers relies on that order to show that no earlier timer of the same delay is still to
 * fire.
 */
#include <properties/ThreadPool.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <testkit/Eventually.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Generous bound: CI runs on 2 cores with sanitizers.
constexpr auto kWait = 20s;

using testkit::eventually;

// The target of a delayed action, counting its runs.
struct Target {
    // The count is raised before onRun is called, so onRun sees 1 on the first run and can tell
    // the runs apart.
    void run() {
        int n = ++runs;
        if (onRun)
            onRun(n);
    }
    std::atomic<int> runs{0};
    std::function<void(int)> onRun;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadPool::start_(1); }
    void TearDown() override { ThreadPool::stop(); }

    // Runs a fresh action with `delay` and waits for it: timers of the same
    // delay armed earlier have fired by then.
    void drainTimers(std::chrono::nanoseconds delay) {
        auto sentinel = std::make_shared<Target>();
        ThreadPool::DelayedAction action;
        action.init(delay, &Target::run, std::weak_ptr<Target>(sentinel));
        action.trigger();
        ASSERT_TRUE(eventually([&] { return sentinel->runs == 1; }));
    }
};

// A positive request is used as given. Zero or a negative request takes the hardware count, and a
// hardware count of zero still gives one thread: (-3, 4) gives 4 and (0, 0) gives 1.
TEST(ThreadPoolThreads, CountFollowsRequestAndHardware) {
    EXPECT_EQ(ThreadPool::threadsFor(1, 8), 1u);
    EXPECT_EQ(ThreadPool::threadsFor(3, 8), 3u);
    EXPECT_EQ(ThreadPool::threadsFor(0, 8), 8u);
    EXPECT_EQ(ThreadPool::threadsFor(-3, 4), 4u);
    EXPECT_EQ(ThreadPool::threadsFor(0, 0), 1u);

    // start_(0) asks for the hardware count, and hardware_concurrency() may report 0, hence the
    // fallback to 1.
    ThreadPool::start_(0);
    unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(ThreadPool::threadCount(), hw > 0 ? hw : 1u);
    EXPECT_TRUE(ThreadPool::running());
    // A second start while running is refused with logic_error rather than adding threads.
    EXPECT_THROW(ThreadPool::start_(1), std::logic_error);
    ThreadPool::stop();
    EXPECT_EQ(ThreadPool::threadCount(), 0u);
    EXPECT_FALSE(ThreadPool::running());
}

TEST(ThreadPoolThreads, WorkPostedAfterStopRunsAtTheNextStart) {
    ThreadPool::start_(1);
    ThreadPool::stop();
    std::promise<std::thread::id> ran;
    // ioContext() is usable while the pool is stopped. The handler waits in it and then runs on a
    // pool thread, not on the test thread.
    boost::asio::post(ThreadPool::ioContext(), [&] { ran.set_value(std::this_thread::get_id()); });
    ThreadPool::start_(1);
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    ThreadPool::stop();
}

// Records whether its handler ran and on which thread it was destroyed.
struct HandlerProbe {
    struct Tracked {
        explicit Tracked(HandlerProbe& p) : probe(p) {}
        ~Tracked() {
            probe.destroyedOn = std::this_thread::get_id();
            probe.destroyed = true;
        }
        HandlerProbe& probe;
    };
    std::shared_ptr<Tracked> track() { return std::make_shared<Tracked>(*this); }

    std::atomic<bool> ran{false};
    std::atomic<bool> destroyed{false};
    std::thread::id destroyedOn;
};

TEST(ThreadPoolThreads, StopDestroysQueuedAndPendingHandlersWithoutRunningThem) {
    ThreadPool::start_(1);
    auto& io = ThreadPool::ioContext();
    // The worker is kept in a handler while the rest queue behind it.
    std::promise<void> entered, release;
    // The handler holds a shared copy of the future, so it does not depend on `release` staying
    // reachable through the capture.
    auto const mayLeave = release.get_future().share();
    boost::asio::post(io, [&entered, mayLeave] {
        entered.set_value();
        mayLeave.wait();
    });
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);

    HandlerProbe queued, waiting;
    // `t` keeps a Tracked alive inside the handler. When the handler is destroyed, the probe
    // records that it happened and on which thread.
    boost::asio::post(io, [&queued, t = queued.track()] { queued.ran = true; });
    // An hour-long timer cannot expire during the test, so its handler is still pending when
    // stop() runs.
    boost::asio::steady_timer timer(io, std::chrono::hours(1));
    timer.async_wait(
        [&waiting, t = waiting.track()](boost::system::error_code const&) { waiting.ran = true; });

    // stop() cannot return while the worker is held, so it runs on its own thread. The test waits
    // until the loop reports stopped and only then lets the worker go.
    std::thread stopper([] { ThreadPool::stop(); });
    auto const stopperId = stopper.get_id();
    ASSERT_TRUE(eventually([&] { return io.stopped(); }));
    release.set_value();
    stopper.join();

    for (HandlerProbe const* probe : {&queued, &waiting}) {
        EXPECT_FALSE(probe->ran);
        EXPECT_TRUE(probe->destroyed);
        EXPECT_EQ(probe->destroyedOn, stopperId); // inside stop(), not at exit
    }
    EXPECT_NE(&ThreadPool::ioContext(), &io); // the next start runs a fresh loop

    // Nothing of it comes back with the next start, and the new loop works.
    ThreadPool::start_(1);
    std::promise<void> fresh;
    boost::asio::post(ThreadPool::ioContext(), [&fresh] { fresh.set_value(); });
    EXPECT_EQ(fresh.get_future().wait_for(kWait), std::future_status::ready);
    ThreadPool::stop();
    EXPECT_FALSE(queued.ran);
    EXPECT_FALSE(waiting.ran);
}

// The first handler throws; the second still has to run on the same single thread.
TEST(ThreadPoolThreads, ThrowingHandlerDoesNotEndTheLoop) {
    ThreadPool::start_(1);
    boost::asio::post(ThreadPool::ioContext(), [] { throw std::runtime_error("handler boom"); });
    std::promise<void> after;
    boost::asio::post(ThreadPool::ioContext(), [&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(kWait), std::future_status::ready);
    ThreadPool::stop();
}

TEST(ThreadPoolExit, HandlerLeftQueuedAtExitIsDestroyedWithoutReachingTheLogger) {
    // EXIT_PROBE names the program to run, with stderr merged into the pipe. Passing needs exit
    // status 0 and exactly the one start line, so nothing logged at exit may appear.
    std::FILE* pipe = ::popen(EXIT_PROBE " 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> chunk;
    // fread returns 0 at end of output, which ends the loop.
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    int const status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "probe started\n");
}

TEST_F(ThreadPoolTest, TriggersWithinTheDelayRunOnce) {
    auto target = std::make_shared<Target>();
    ThreadPool::DelayedAction action;
    action.trigger(); // before init: nothing
    EXPECT_FALSE(action.pending());
    // Ten triggers inside one 200 ms delay make a single pending run, not ten.
    action.init(200ms, &Target::run, std::weak_ptr<Target>(target));
    for (int i = 0; i < 10; ++i)
        action.trigger();
    EXPECT_TRUE(action.pending());
    ASSERT_TRUE(eventually([&] { return !action.pending(); }));
    EXPECT_EQ(target->runs, 1);
    // A fresh 200 ms action finishing shows that no second timer was armed by the extra triggers.
    drainTimers(200ms);
    EXPECT_EQ(target->runs, 1);
}

TEST_F(ThreadPoolTest, TriggerDuringRunRunsOnceMore) {
    auto target = std::make_shared<Target>();
    ThreadPool::DelayedAction action;
    action.init(5ms, &Target::run, std::weak_ptr<Target>(target));
    // Two triggers made during the first run arm exactly one more run, so the count stops at 2.
    target->onRun = [&](int n) {
        if (n == 1) {
            action.trigger();
            action.trigger();
        }
    };
    action.trigger();
    ASSERT_TRUE(eventually([&] { return target->runs == 2 && !action.pending(); }));
    drainTimers(5ms);
    EXPECT_EQ(target->runs, 2);
}

// The throw on the first run is caught by the action: pending clears and a later trigger still
// runs.
TEST_F(ThreadPoolTest, ThrowingActionIsCaughtAndKeepsWorking) {
    auto target = std::make_shared<Target>();
    target->onRun = [](int n) {
        if (n == 1)
            throw std::runtime_error("action boom");
    };
    ThreadPool::DelayedAction action;
    action.init(1ms, &Target::run, std::weak_ptr<Target>(target));
    action.trigger();
    ASSERT_TRUE(eventually([&] { return target->runs == 1 && !action.pending(); }));
    action.trigger();
    ASSERT_TRUE(eventually([&] { return target->runs == 2; }));
}

// The action is destroyed while its timer is armed, so the run is dropped and `target` stays at 0.
TEST_F(ThreadPoolTest, ReleasedOwnerOrTargetRunsNothing) {
    auto target = std::make_shared<Target>();
    {
        ThreadPool::DelayedAction action;
        action.init(20ms, &Target::run, std::weak_ptr<Target>(target));
        action.trigger();
    }
    auto doomed = std::make_shared<Target>();
    auto doomedRan = std::make_shared<std::atomic<bool>>(false);
    doomed->onRun = [doomedRan](int) { *doomedRan = true; };
    ThreadPool::DelayedAction second;
    second.init(20ms, &Target::run, std::weak_ptr<Target>(doomed));
    second.trigger();
    // The target goes before the 20 ms delay ends, so the run finds nothing to call, and the
    // action no longer reports pending.
    doomed.reset();
    drainTimers(20ms);
    EXPECT_EQ(target->runs, 0);
    EXPECT_FALSE(*doomedRan);
    EXPECT_FALSE(second.pending());
}

TEST_F(ThreadPoolTest, CopiesShareOneConfiguration) {
    auto target = std::make_shared<Target>();
    ThreadPool::DelayedAction action;
    action.init(100ms, &Target::run, target); // a shared_ptr converts
    // The copy shares the original's state: after a trigger on each, the copy reports pending and
    // the target runs once.
    ThreadPool::DelayedAction copy = action;
    action.trigger();
    copy.trigger();
    EXPECT_TRUE(copy.pending());
    ASSERT_TRUE(eventually([&] { return !action.pending(); }));
    EXPECT_EQ(target->runs, 1);
}

} // namespace
