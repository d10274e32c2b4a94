/*
 * Tests UsecTimer and UsecTimerScope with a clock the test steps by hand. A scope reads the clock
 * when created and destroyed and records the elapsed time as whole microseconds, rounded down; a
 * null timer reads nothing. record adds to count and totalUs, takeAverageUs divides and resets
 * them and repeats the last average for an empty period, and take hands over totals only once a
 * count is there, checked across a million concurrent records.
 */
#include <diagnostics/UsecTimer.h>

#include <diagnostics/UsecTimerScope.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A clock the test steps by hand; counts how often it is read.
struct StepClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<StepClock>;
    static constexpr bool is_steady = true;

    static time_point now() {
        ++reads;
        return current;
    }
    // Static and never reset, so the time keeps growing across cases; only the step inside each
    // scope matters.
    static inline time_point current{};
    static inline int reads = 0;
};

TEST(UsecTimer, ScopeRecordsWholeMicroseconds) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::int64_t us;
    };
    // Rounding down: 1999 ns records 1 µs, 999 ns records 0 and 2500001 ns records 2500.
    Case const cases[] = {{1999ns, 1}, {999ns, 0}, {1000ns, 1}, {0ns, 0}, {2500001ns, 2500}};
    for (Case const& c : cases) {
        UsecTimer timer("scene");
        {
            UsecTimerScope<StepClock> scope(&timer);
            StepClock::current += c.elapsed;
        }
        EXPECT_EQ(timer.totalUs, c.us) << c.elapsed.count();
        EXPECT_EQ(timer.count, 1) << c.elapsed.count();
        EXPECT_TRUE(timer.used);
    }
}

TEST(UsecTimer, ScopeOnNullTimerDoesNothing) {
    // reads is shared across tests, so the count is compared with a snapshot.
    int const reads = StepClock::reads;
    { UsecTimerScope<StepClock> scope(nullptr); }
    EXPECT_EQ(StepClock::reads, reads);
}

TEST(UsecTimer, RecordsAddUpUntilTaken) {
    UsecTimer timer("preview");
    EXPECT_FALSE(timer.used);
    EXPECT_EQ(timer.takeAverageUs(), 0); // never used: nothing to average
    timer.record(10us);
    timer.record(21us);
    {
        UsecTimerScope<StepClock> scope(&timer);
        StepClock::current += 32999ns;
    }
    EXPECT_EQ(timer.count, 3);
    // 10 + 21 + 32 (from 32999 ns) gives 63 over three records, and 63 / 3 is the 21 below.
    EXPECT_EQ(timer.totalUs, 63);

    EXPECT_EQ(timer.takeAverageUs(), 21);
    EXPECT_EQ(timer.count, 0);
    EXPECT_EQ(timer.totalUs, 0);
    EXPECT_EQ(timer.lastAvgUs, 21);
    // A period without records shows the previous average again.
    EXPECT_EQ(timer.takeAverageUs(), 21);
    EXPECT_TRUE(timer.used);
}

TEST(UsecTimer, TakeWithoutCountLeavesTheTimeForLater) {
    // The state a record leaves between its two updates.
    UsecTimer timer("makeJpeg");
    timer.totalUs = 7;
    UsecTimer::Totals const none = timer.take();
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.totalUs, 0);
    EXPECT_EQ(timer.totalUs, 7);
    timer.count = 1;
    UsecTimer::Totals const later = timer.take();
    EXPECT_EQ(later.count, 1);
    EXPECT_EQ(later.totalUs, 7);
}

TEST(UsecTimer, NoRecordIsLostWhileAnotherThreadTakes) {
    UsecTimer timer("makeJpeg");
    constexpr std::int64_t records = 1000000;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        for (std::int64_t i = 0; i < records; ++i)
            timer.record(3us);
        done = true;
    });
    std::int64_t count = 0, total = 0;
    auto add = [&] {
        UsecTimer::Totals const t = timer.take();
        count += t.count;
        total += t.totalUs;
    };
    // Takes repeatedly while the recorder runs; the take after join collects the rest, so equal
    // sums show nothing was lost or counted twice.
    while (!done)
        add();
    recorder.join();
    add();
    EXPECT_EQ(count, records);
    EXPECT_EQ(total, 3 * records);
}

} // namespace
