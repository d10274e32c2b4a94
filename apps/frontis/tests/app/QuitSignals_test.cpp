#include <app/QuitSignals.h>

#include <zarn/logger/LogCapture.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

using namespace std::chrono_literals;

// Runs the loop until f() or a generous bound.
template <class F> bool runUntil(boost::asio::io_context& io, F f) {
    auto const until = std::chrono::steady_clock::now() + 20s;
    while (!f() && std::chrono::steady_clock::now() < until) {
        io.restart();
        io.run_for(10ms);
    }
    return f();
}

} // namespace

// The process is this test's own: it takes the signals itself.
TEST(QuitSignals, TheFirstSignalIsTheRequestAndLaterOnesAreIgnoredAlsoAfterRelease) {
    zarn::test::LogCapture log(3);
    boost::asio::io_context io;
    {
        QuitSignals quit(io);
        EXPECT_EQ(quit.requested(), 0);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_TRUE(runUntil(io, [&] { return quit.requested() != 0; }));
        EXPECT_EQ(quit.requested(), SIGTERM);

        ASSERT_EQ(std::raise(SIGINT), 0);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        io.restart();
        io.run_for(50ms);
        EXPECT_EQ(quit.requested(), SIGTERM);
        EXPECT_EQ(log.text(), "Caught signal 15\n");
        EXPECT_EQ(log.severityOf("Caught signal 15"), 3);
    }
    // Released: the default action would end this process.
    EXPECT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(log.count("Caught signal 15"), 1);
    EXPECT_EQ(log.count("Caught signal 2"), 0);
}

TEST(QuitSignals, AFailedWaitRequestsNothing) {
    zarn::test::LogCapture log(5);
    std::atomic<std::int32_t> quit{0};
    QuitSignals::onSignal(quit, boost::asio::error::operation_aborted, SIGINT);
    EXPECT_EQ(quit.load(), 0);
    EXPECT_EQ(log.text(), "");
    QuitSignals::onSignal(quit, {}, SIGINT);
    EXPECT_EQ(quit.load(), SIGINT);
}
