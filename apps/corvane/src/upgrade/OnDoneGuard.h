#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>

// Hands a callback to an event loop when the last shared owner lets go of the
// guard, on whichever thread that happens. The callback runs on the loop; a
// std::exception it throws is swallowed. A post still queued when the loop is
// destroyed is dropped. The io_context must outlive the guard.
class OnDoneGuard {
public:
    OnDoneGuard(std::function<void()> done, boost::asio::io_context& io);
    ~OnDoneGuard();

    OnDoneGuard(OnDoneGuard const&) = delete;
    OnDoneGuard& operator=(OnDoneGuard const&) = delete;

private:
    std::function<void()> done_;
    boost::asio::io_context& io_;
};
