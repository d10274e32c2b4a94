#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// A named microsecond counter for one stage of a frame. Stage code records
// into it (UsecTimerScope, or record() inline); the statistics report reads
// and resets it with take() or takeAverageUs(). Held by std::shared_ptr.
// Thread-safe: records may come from any thread while another reports;
// recording is lock-free and allocation-free.
class UsecTimer {
public:
    // name must outlive the timer (a string constant); it is not copied.
    explicit UsecTimer(char const* name) : name(name) {}
    UsecTimer(UsecTimer const&) = delete;
    UsecTimer& operator=(UsecTimer const&) = delete;

    // One measurement: totalUs += elapsed in whole microseconds (truncated
    // toward zero), count += 1, used = true.
    void record(std::chrono::nanoseconds elapsed) {
        // The time goes in before the count, so that a take() that finds the
        // count also finds the time (see take()).
        totalUs.fetch_add(elapsed.count() / 1000, std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_relaxed);
        used.store(true, std::memory_order_relaxed);
    }

    struct Totals {
        std::int64_t totalUs;
        std::int64_t count;
    };
    // The records since the last take, each counter read and reset by one
    // atomic exchange so that no record is lost: one that lands during the take
    // may have its time in this result and its count in the next. With no
    // record counted, totalUs is left in place for the next take.
    Totals take();

    // Takes the records and returns their average in microseconds, which also
    // becomes lastAvgUs; with none since the last take, returns lastAvgUs.
    std::int64_t takeAverageUs();

    char const* const name;
    std::atomic<std::int64_t> totalUs{0};   // microseconds since the last take
    std::atomic<std::int64_t> count{0};     // records since the last take
    std::atomic<std::int64_t> lastAvgUs{0}; // average of the last take that had records
    std::atomic<bool> used{false};          // set by the first record, never cleared
};
