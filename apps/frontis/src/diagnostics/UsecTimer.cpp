#include <diagnostics/UsecTimer.h>

UsecTimer::Totals UsecTimer::take() {
    std::int64_t const n = count.exchange(0, std::memory_order_relaxed);
    // A record whose time is in but whose count is not yet keeps its time for
    // the take that finds its count.
    if (n == 0)
        return {0, 0};
    return {totalUs.exchange(0, std::memory_order_relaxed), n};
}

std::int64_t UsecTimer::takeAverageUs() {
    Totals const t = take();
    if (t.count == 0)
        return lastAvgUs.load(std::memory_order_relaxed);
    std::int64_t const average = t.totalUs / t.count;
    lastAvgUs.store(average, std::memory_order_relaxed);
    return average;
}
