// Waits on a daemon under test.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace coretest {

// Polls `done` every 20 ms until it holds or `bound` has passed.
bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds bound = std::chrono::seconds(60));

// Whether a daemon answers "ping" on `socket` right now.
bool answersPing(std::string const& socket);

} // namespace coretest
