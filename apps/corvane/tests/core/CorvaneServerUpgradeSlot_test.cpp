/*
 * Runs a CorvaneServer on a socket in a temporary directory and checks, through the upgrade RPC,
 * that an upgrade which fails to start frees the one upgrade slot at once. The server loop runs
 * begin() on its own thread and hands back its return value or exception through a promise. The
 * test ends the loop by sending SIGTERM to its own process and expects begin() to return 0.
 */
#include <core/CorvaneServer.h>

#include <csignal>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <testkit/TemporaryDirectory.h>

#include <base/JsonRpc.h>
#include <rpc/RpcClient.h>

namespace {

// Returns the result string, or a JSON-RPC error as "<code> <message>"; any other exception, such
// as a failed connect, propagates to the caller.
std::string upgrade(std::string const& socket, std::string const& filename) {
    boost::asio::io_context io;
    auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, socket);
    try {
        auto const result = client->send(
            "upgrade", RapidJsonExt::makeDocument(R"({"filename":")" + filename + "\"}")->root());
        return result->GetString();
    } catch (JsonRpc::Exception const& e) {
        return std::to_string(static_cast<int>(e.code())) + " " + e.what();
    }
}

} // namespace

// An upgrade that could not start frees its slot: the next one is not refused.
TEST(CorvaneServerUpgradeSlot, FailedStartFreesTheSlot) {
    testkit::TemporaryDirectory dir("corvrpc");
    std::string const socket = dir.file("corvane.sok");
    auto server = std::make_shared<CorvaneServer>(CorvaneServer::UseCreate{}, socket);
    std::promise<int> result;
    auto ended = result.get_future();
    std::thread loop([server, &result] {
        try {
            result.set_value(server->begin());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });

    std::string started;
    // Up to 3000 tries 10 ms apart (about 30 s) cover the time before the server listens; the
    // first answer of any kind ends the loop.
    for (int i = 0; i < 3000 && started.empty(); ++i) {
        try {
            started = upgrade(socket, "ok.zip");
        } catch (std::exception const&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(started, "Upgrade started");

    // Each "ok.zip" ends at once, but its done call may still be queued; the
    // failures after it must leave the slot free at once, as no done call
    // comes for them.
    struct Case {
        char const* package;
        std::string error;
    } const cases[] = {
        {"nothread.zip", "-32603 " + std::error_code(EAGAIN, std::generic_category()).message()},
        {"rejected.zip", "-32603 Upgrade package is not signed correctly"},
    };
    for (auto const& c : cases) {
        std::string failed;
        // A retry is needed only while the previous "ok.zip" still holds the slot; any other
        // answer ends the loop.
        for (int i = 0; i < 3000; ++i) {
            failed = upgrade(socket, c.package);
            if (failed != "-32603 An upgrade is already in progress")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(failed, c.error) << c.package;
        // This start gets no retry, so it succeeds only if the failure just before it freed the
        // slot itself.
        EXPECT_EQ(upgrade(socket, "ok.zip"), "Upgrade started") << "after " << c.package;
    }

    ::kill(::getpid(), SIGTERM);
    // Waits up to 60 s for begin() to return after the signal, so a hung loop fails the assertion
    // instead of hanging at join.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    loop.join();
    EXPECT_EQ(ended.get(), 0);
}
