/*
 * Checks Await's coroutine rules on an asio loop. A completion from any thread resumes the body on
 * its strand, and only the first completion counts. A completion inside the start function needs
 * no suspension, and spawning on the loop thread runs the body at once. A body whose completions
 * are all dropped, or whose loop is destroyed, is unwound without resuming. An exception escaping
 * a body aborts the process.
 */
#include <rpc/Await.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <rpctest/Loop.h>

using namespace std::chrono_literals;
using rpctest::Loop;

namespace {

// Records a failure when the future is not ready within 20 s, then takes its value.
template <class T> T within(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
}

} // namespace

TEST(Await, ValueFromAnotherThreadResumesOnTheStrandOfTheLoop) {
    Loop loop;
    std::promise<Await::Invoke<std::string>> handed;
    std::promise<std::pair<std::string, bool>> got;
    std::thread::id resumedOn;
    Await::spawn(loop.io.get_executor(), [&](Await a) {
        // The Invoke is copied out through a promise so the test thread, not the loop, completes
        // the wait.
        auto v = a.wait<std::string>([&](Await::Invoke<std::string>& inv) { handed.set_value(inv); });
        resumedOn = std::this_thread::get_id();
        got.set_value({v, a.strand->running_in_this_thread()});
    });
    auto hf = handed.get_future();
    within(hf).setValue("hello"); // from the test thread
    auto gf = got.get_future();
    auto [value, onStrand] = within(gf);
    EXPECT_EQ(value, "hello");
    EXPECT_TRUE(onStrand);
    // Resuming on the loop thread shows the value came back through the strand rather than running
    // on the caller's thread.
    EXPECT_EQ(resumedOn, loop.id());
}

TEST(Await, FirstCompletionWins) {
    Loop loop;
    struct Case {
        char const* name;
        bool valueFirst;
    } const cases[] = {{"value then exception", true}, {"exception then value", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::string> got;
        std::thread completer;
        Await::spawn(loop.io.get_executor(), [&](Await a) {
            try {
                int v = a.wait<int>([&](Await::Invoke<int>& inv) {
                    // The completer thread fires both completions back to back; the second one
                    // must be ignored.
                    completer = std::thread([inv, first = c.valueFirst] {
                        auto ex = std::make_exception_ptr(std::runtime_error("late"));
                        if (first) {
                            inv.setValue(7);
                            inv.setException(ex);
                        } else {
                            inv.setException(std::make_exception_ptr(std::runtime_error("first")));
                            inv.setValue(7);
                        }
                    });
                });
                got.set_value(std::to_string(v));
            } catch (std::runtime_error const& e) {
                got.set_value(e.what());
            }
        });
        auto f = got.get_future();
        // Whichever came first decides: 7 in one case, the "first" exception in the other; "late"
        // never appears.
        EXPECT_EQ(within(f), c.valueFirst ? "7" : "first");
        // Joined each round: the thread object dies at the end of the iteration, and destroying a
        // joinable std::thread calls std::terminate.
        completer.join();
    }
}

TEST(Await, CompletionInsideStartDoesNotSuspend) {
    Loop loop;
    std::promise<std::string> got;
    Await::spawn(loop.io.get_executor(), [&](Await a) {
        std::string trace;
        a.wait<void>([&](Await::Invoke<void>& inv) {
            inv.setValue();
            // Appended after setValue yet before "resumed;", so wait returned only once start had
            // finished.
            trace += "started;";
        });
        trace += "resumed;";
        try {
            // An exception set inside start is thrown from wait just as a later one would be.
            a.wait<unsigned long>([](Await::Invoke<unsigned long>& inv) {
                inv.setException(std::make_exception_ptr(std::runtime_error("closed")));
            });
        } catch (std::exception const& e) {
            trace += e.what();
        }
        got.set_value(trace);
    });
    auto f = got.get_future();
    EXPECT_EQ(within(f), "started;resumed;closed");
}

TEST(Await, SpawnOnTheLoopThreadRunsTheBodyAtOnce) {
    Loop loop;
    std::promise<std::string> got;
    boost::asio::post(loop.io, [&] {
        std::string trace;
        // The body appends before spawn returns, so the trace reads "body;returned".
        Await::spawn(loop.io.get_executor(), [&](Await) { trace += "body;"; });
        trace += "returned";
        got.set_value(trace);
    });
    auto f = got.get_future();
    EXPECT_EQ(within(f), "body;returned");
}

TEST(Await, BodyWithDroppedCompletionIsUnwoundSilently) {
    Loop loop;
    struct Sentinel {
        std::promise<void>* unwound;
        ~Sentinel() { unwound->set_value(); }
    };
    std::promise<void> unwound;
    std::promise<std::optional<Await::Invoke<int>>*> handed;
    std::optional<Await::Invoke<int>> keep;
    bool pastWait = false;
    Await::spawn(loop.io.get_executor(), [&](Await a) {
        Sentinel s{&unwound};
        a.wait<int>([&](Await::Invoke<int>& inv) {
            // Once start returns, keep holds the only remaining copy of the Invoke.
            keep = inv;
            handed.set_value(&keep);
        });
        pastWait = true;
    });
    auto hf = handed.get_future();
    within(hf);
    // Gives the body time to get past the wait if it wrongly could.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(pastWait);
    // The last completion goes away: the stack is reclaimed, nothing resumes.
    boost::asio::post(loop.io, [&] { keep.reset(); });
    auto uf = unwound.get_future();
    // The Sentinel's destructor sets this promise, showing the body's stack was unwound.
    EXPECT_EQ(uf.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(pastWait);
}

TEST(Await, BodyWaitingWhenItsLoopIsDestroyedIsUnwoundThere) {
    struct Sentinel {
        bool* unwound;
        ~Sentinel() { *unwound = true; }
    };
    bool unwound = false;
    bool pastWait = false;
    {
        boost::asio::io_context io;
        boost::asio::steady_timer timer(io, std::chrono::hours(1));
        Await::spawn(io.get_executor(), [&](Await a) {
            Sentinel s{&unwound};
            a.wait<int>([&](Await::Invoke<int>& inv) {
                timer.async_wait([inv](boost::system::error_code const&) { inv.setValue(1); });
            });
            pastWait = true;
        });
        // poll runs only ready handlers, so the body reaches its wait while the hour-long timer
        // stays pending.
        io.poll(); // up to the wait
        EXPECT_FALSE(unwound);
        // The loop goes with the wait's handler, never run.
    }
    // The io_context's destructor destroyed the pending handler with its Invoke, and that unwound
    // the body.
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(pastWait);
}

TEST(Await, LargeFramesFitTheStack) {
    Loop loop;
    std::promise<int> got;
    Await::spawn(loop.io.get_executor(), [&](Await a) {
        // 32 KiB of locals on the coroutine's stack; volatile keeps the writes from being dropped.
        volatile char frame[32 * 1024];
        for (std::size_t i = 0; i < sizeof frame; i += 512)
            frame[i] = char(i);
        a.wait<void>([](Await::Invoke<void>& inv) { inv.setValue(); });
        got.set_value(frame[512]);
    });
    auto f = got.get_future();
    // frame[512] holds char(512), whose low byte is 0.
    EXPECT_EQ(within(f), 0);
}

using AwaitDeathTest = ::testing::Test;

TEST_F(AwaitDeathTest, EscapingStdExceptionIsReportedAndAborts) {
    // EXPECT_DEATH runs the block in a child process; a std::exception's text must appear after
    // "!!!! ".
    EXPECT_DEATH(
        {
            boost::asio::io_context io;
            Await::spawn(io.get_executor(), [](Await) { throw std::runtime_error("x marks"); });
            io.run();
        },
        ::testing::HasSubstr("!!!! x marks\n"));
}

TEST_F(AwaitDeathTest, EscapingOtherExceptionAbortsWithoutMessage) {
    // A non-std exception still aborts with SIGABRT but prints no "!!!!" line.
    EXPECT_EXIT(
        {
            boost::asio::io_context io;
            Await::spawn(io.get_executor(), [](Await) { throw 42; });
            io.run();
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::Not(::testing::HasSubstr("!!!!")));
}
