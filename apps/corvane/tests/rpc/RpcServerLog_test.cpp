/*
 * Checks what RpcServer and RpcClient write to std::clog: a warning when accept runs out of
 * descriptors, one line per request and per bad header at the more detailed log levels, and one
 * warning when the connection limit closes a peer. LockedBuffer takes the place of std::clog's
 * buffer and guards its text with a mutex, because the server thread writes to it while the test
 * reads it. Each test puts the old buffer back once the server's scope has ended, so the server's
 * last lines are captured too.
 */
#include <rpc/RpcServer.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rpctest/RawPeer.h>
#include <rpctest/ServerHarness.h>

#include <base/Logger.h>
#include <rpc/RpcClient.h>

// Built without the sanitizer's vptr check: that check probes memory through
// a pipe and misreports while a test here has used up every descriptor.

using rpctest::frame;
using rpctest::ServerHarness;

namespace {

// Collects what the logger writes, safely across threads.
class LockedBuffer : public std::streambuf {
public:
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

protected:
    // No put area is ever set up, so every character written reaches overflow or xsputn, and both
    // take the lock.
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

std::string pong() {
    return "{\"jsonrpc\":\"2.0\",\"result\":\"pong\"}";
}

} // namespace

TEST(RpcServer, KeepsAcceptingAfterRunningOutOfDescriptors) {
    LockedBuffer log;
    auto* const saved = std::clog.rdbuf(&log);
    {
        ServerHarness server;
        int const peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        rlimit original{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
        rlimit lowered = original;
        // The limit is set 32 above the peer's descriptor number, and dup then uses up every free
        // number below it. The server's accept therefore fails with EMFILE while the peer waits to
        // be accepted.
        lowered.rlim_cur = static_cast<rlim_t>(peer) + 32;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> fillers;
        for (int fd; (fd = ::dup(peer)) >= 0;)
            fillers.push_back(fd);

        sockaddr_un address = rpctest::localAddress(server.socketPath());
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string const ping = frame("{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}");
        ASSERT_EQ(::send(peer, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));

        // Wait (generously) until the server has hit EMFILE at least once,
        // then let it retry a while: the warning is not repeated each time.
        std::string const warning = "warn: [CorvaneServer] accept: Too many open files\n";
        // Polls for up to 2000 × 10 ms, which is 20 s.
        for (int i = 0; i < 2000 && log.text().find(warning) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &original);
        std::string const text = log.text();
        std::size_t const first = text.find(warning);
        EXPECT_NE(first, std::string::npos);
        // Searching again from just after the first match must find nothing: the warning was
        // written once, even though accept kept being retried.
        EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;

        pollfd readable{peer, POLLIN, 0};
        EXPECT_EQ(::poll(&readable, 1, 20000), 1);
        char answer[64] = {};
        // The answer is 37 bytes: a 4-byte header plus the 33-byte pong payload.
        EXPECT_EQ(::recv(peer, answer, sizeof answer, 0), 37);
        EXPECT_EQ(std::string(answer + 4, 33), pong());
        ::close(peer);
    }
    std::clog.rdbuf(saved);
}

TEST(RpcServer, LogLinesOfRequestsAndEndedConnections) {
    LockedBuffer log;
    auto* const saved = std::clog.rdbuf(&log);
    auto const level = Logger::level_;
    // Silly is set before the server starts, so its request lines are logged. The saved level is
    // restored after the server scope has ended.
    Logger::level_ = Logger::Silly;
    {
        ServerHarness server;
        {
            // A peer that goes away mid-frame leaves no trace.
            rpctest::RawPeer cut(server.socketPath());
            // Nine bytes are the header plus the first 5 payload bytes. The peer then closes, and
            // the expected log shows no line for it.
            cut.send(frame("{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}").substr(0, 9));
        }
        rpctest::RawPeer peer(server.socketPath());
        peer.send(frame("{ \"jsonrpc\" : \"2.0\", \"id\" : 3, \"method\" : \"ping\" }"));
        EXPECT_EQ(peer.readPayload(), "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":\"pong\"}");
        // A method name that would end the line or clear the screen (text that
        // is no UTF-8 is refused before it is logged).
        peer.send(frame("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"p\\ninfo: \\u001b[2J\\u0085\x7f\"}"));
        EXPECT_EQ(
            peer.readPayload(),
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32601,\"message\":\"No such method\"}}");
        // "xxxxx" fails the header check, which logs a debug line and closes the connection.
        peer.send("xxxxx");
        EXPECT_TRUE(peer.closedByPeer());

        std::ostringstream printed;
        auto* const out = std::cout.rdbuf(printed.rdbuf());
        EXPECT_EQ(submitRpcCommand(server.socketPath(), {"ping"}), 0);
        std::cout.rdbuf(out);
        server.stop();
    }
    Logger::level_ = level;
    std::clog.rdbuf(saved);
    // Requests are logged after being parsed and written back compactly. The newline and escape
    // character in the method name stay escaped, so they cannot end the line or reach the terminal
    // as raw control codes.
    EXPECT_EQ(log.text(),
              "silly: [RpcServerConnection] <= {\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n"
              "silly: [RpcServerConnection] <= {\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"p\\ninfo: "
              "\\u001B[2J\\xc2\\x85\\x7f\"}\n"
              "debug: [RpcServerConnection] RPC invalid magic header\n"
              "silly: [RpcServerConnection] <= {\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":null}\n"
              "silly: [RpcClient] => {\"jsonrpc\":\"2.0\",\"result\":\"pong\"}\n");
}

TEST(RpcServer, ClosingForNewcomersIsLoggedAtMostOncePerTenSeconds) {
    LockedBuffer log;
    auto* const saved = std::clog.rdbuf(&log);
    {
        // With a limit of 1, each new peer closes the one before it, so five peers are evicted.
        // The expected log still holds a single warning.
        ServerHarness server([](RpcServer& rpc) { rpc.setMaxConnections(1); });
        std::vector<std::unique_ptr<rpctest::RawPeer>> peers;
        for (int i = 0; i < 6; ++i) {
            peers.push_back(std::make_unique<rpctest::RawPeer>(server.socketPath()));
            peers.back()->send(frame("{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}"));
            EXPECT_EQ(peers.back()->readPayload(), pong());
        }
        for (std::size_t i = 0; i + 1 < peers.size(); ++i)
            EXPECT_TRUE(peers[i]->closedByPeer()) << i;
        server.stop();
    }
    std::clog.rdbuf(saved);
    EXPECT_EQ(log.text(),
              "warn: [CorvaneServer] Connection limit of 1 reached: closed the connection quiet longest\n");
}
