#pragma once

#include <diagnostics/UsecTimer.h>

#include <chrono>

// Records the time between its creation and its end into a UsecTimer; does
// nothing for a null timer. Clock is the time source (steady_clock in the
// program; tests step their own clock with a static now()). Used on one
// thread; allocation-free.
template <class Clock = std::chrono::steady_clock> class UsecTimerScope {
public:
    explicit UsecTimerScope(UsecTimer* timer) : timer_(timer) {
        if (timer_ != nullptr)
            start_ = Clock::now();
    }
    ~UsecTimerScope() {
        if (timer_ != nullptr)
            timer_->record(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_));
    }
    UsecTimerScope(UsecTimerScope const&) = delete;
    UsecTimerScope& operator=(UsecTimerScope const&) = delete;

private:
    UsecTimer* timer_;
    typename Clock::time_point start_{};
};
