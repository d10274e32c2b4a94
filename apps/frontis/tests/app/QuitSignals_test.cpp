#include <app/QuitSignals.h>

#include <zarn/test/LogCapture.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>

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

// As main starts: both signals are held back on this thread and on the
// threads it starts, and the watch, once armed, takes the one that came.
TEST(QuitSignals, ASignalBeforeTheWatchWaitsForIt) {
    zarn::test::LogCapture log(3);
    sigset_t saved;
    pthread_sigmask(SIG_SETMASK, nullptr, &saved);
    QuitSignals::blockUntilWatched();
    bool threadBlocks = false;
    std::thread([&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        threadBlocks = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    }).join();
    EXPECT_TRUE(threadBlocks);

    // Taken now, it would end this process.
    ASSERT_EQ(std::raise(SIGINT), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGINT), 1);

    boost::asio::io_context io;
    {
        QuitSignals quit(io);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGINT), 0);
        EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
        ASSERT_TRUE(runUntil(io, [&] { return quit.requested() != 0; }));
        EXPECT_EQ(quit.requested(), SIGINT);
    }
    EXPECT_EQ(log.text(), "Caught signal 2\n");
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
