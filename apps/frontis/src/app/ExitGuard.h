#pragma once

#include <functional>

// Calls its callable once when it goes out of scope, also while an exception
// unwinds; a guard without a callable does nothing. The callable must not
// throw: the guard's end cannot report it. Neither copied nor moved.
class ExitGuard {
public:
    explicit ExitGuard(std::function<void()> onExit = {});
    ~ExitGuard();
    ExitGuard(ExitGuard const&) = delete;
    ExitGuard& operator=(ExitGuard const&) = delete;

private:
    std::function<void()> onExit_;
};
