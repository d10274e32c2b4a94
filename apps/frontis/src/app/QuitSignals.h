#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

// SIGINT and SIGTERM as the program's quit request. The first of them that
// arrives once the object exists is logged ("Caught signal <n>", severity 3)
// and kept; the wait is armed once only, so later ones change nothing. When
// the object goes, both signals are left ignored for the rest of the process:
// a signal during shut-down never ends the program another way.
// Made and destroyed on the main thread; requested() from any thread.
class QuitSignals {
public:
    // First thing in main, before any other thread exists: blocks both
    // signals on the calling thread, and so on every thread it starts (they
    // inherit the mask). One that arrives before the watch is armed then
    // stays pending instead of ending the program past its shut-down.
    static void blockUntilWatched();

    // Watches both signals on io, whose thread runs onSignal, then unblocks
    // them on the calling thread: a pending one is taken at once, later ones
    // as they come. Threads that still block them (the pool's) leave them to
    // this one.
    explicit QuitSignals(boost::asio::io_context& io);
    ~QuitSignals();
    QuitSignals(QuitSignals const&) = delete;
    QuitSignals& operator=(QuitSignals const&) = delete;

    // 0 until a signal came, then its number.
    std::int32_t requested() const { return quit_->load(); }

    // The wait's completion: with an error nothing, otherwise log the signal
    // and store its number in quit.
    static void onSignal(std::atomic<std::int32_t>& quit, boost::system::error_code const& error, int signal);

private:
    // Shared with the pending wait, which may outlive the object on a stopped loop.
    std::shared_ptr<std::atomic<std::int32_t>> quit_;
    std::optional<boost::asio::signal_set> set_;
};
