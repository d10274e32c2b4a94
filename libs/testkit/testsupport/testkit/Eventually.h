// Polling for tests whose effect lands on another thread or in another process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

// Generous bound: CI runs on 2 cores with sanitizers.
inline constexpr std::chrono::milliseconds kEventuallyBound = std::chrono::seconds(20);

// Polls `done` every `every` until it holds (true) or `bound` passes (false).
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds bound = kEventuallyBound,
                       std::chrono::microseconds every = std::chrono::milliseconds(2)) {
    auto const deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace testkit
