/*
 * Stores the callable; the destructor calls it only when one is set.
 */
#include <app/ExitGuard.h>

#include <utility>

ExitGuard::ExitGuard(std::function<void()> onExit) : onExit_(std::move(onExit)) {}

ExitGuard::~ExitGuard() {
    if (onExit_)
        onExit_();
}
