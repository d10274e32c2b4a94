/*
 * Exercises submitRpcCommand and RpcClient end to end, first against the real server harness and
 * then against FakeDaemon. FakeDaemon is a one-connection Unix socket listener on its own thread:
 * it captures the request frame byte for byte and replies with fixed bytes, so a test can check
 * the exact request and how the client handles each kind of response. submit points std::cout at a
 * string stream and turns any thrown std::exception into failure text. Each case then compares the
 * status code, the printed result and the error message.
 */
#include <rpc/RpcClient.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <rpctest/RawPeer.h>
#include <rpctest/ServerHarness.h>
#include <testkit/TemporaryDirectory.h>

#include <base/JsonRpc.h>

using rpctest::frame;

namespace {

// A one-connection daemon stand-in: records the request frame, answers with
// fixed bytes and then closes, or holds the connection until the client goes.
class FakeDaemon {
public:
    // Binding and listening happen before the serving thread starts, so a client that connects
    // right after construction finds the socket ready. The thread is started last because it reads
    // listener_ and the other fields.
    FakeDaemon(std::string reply, bool hold = false)
        : path_(dir_.file("fake.sok")), reply_(std::move(reply)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = rpctest::localAddress(path_);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this, hold] { serve_(hold); });
    }
    // Joining before closing the listener means serve_ never polls a closed descriptor. thread_ is
    // always joinable here, because request() puts an empty thread in its place.
    ~FakeDaemon() {
        thread_.join();
        ::close(listener_);
    }
    std::string const& path() const { return path_; }
    // The request frame as received (header included); valid once the client is done.
    std::string request() {
        // The join waits until serve_ has read the frame and closed the connection. The empty
        // thread that replaces it keeps the later join in the destructor valid.
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    // Waits up to 20 s for one connection, reads one frame, sends the reply and closes. If no
    // client ever connects, request_ stays empty.
    void serve_(bool hold) {
        pollfd incoming{listener_, POLLIN, 0};
        if (::poll(&incoming, 1, 20000) <= 0)
            return;
        int const fd = ::accept(listener_, nullptr, nullptr);
        char chunk[4096];
        // Read exactly one frame.
        auto const wanted = [this] {
            // Until 4 header bytes are in, the goal is the header itself. After that it is 4 plus
            // bytes 2 and 3 read as a little-endian length. For example, bytes 2F 00 give 4 + 47 =
            // 51.
            return request_.size() < 4
                       ? std::size_t{4}
                       : 4 + (static_cast<std::size_t>(static_cast<unsigned char>(request_[2])) |
                              static_cast<std::size_t>(static_cast<unsigned char>(request_[3])) << 8);
        };
        // The loop ends on a timeout, end of file or a read error. A client that sends a short
        // frame therefore leaves request_ partial rather than blocking the thread for ever.
        while (request_.size() < wanted()) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20000) <= 0)
                break;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request_.append(chunk, static_cast<std::size_t>(n));
        }
        // An empty reply sends nothing. With hold set, the thread then waits for the client to
        // send more or hang up, so the client sees no answer at all.
        if (!reply_.empty())
            ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (hold) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20000) > 0)
                ::recv(fd, chunk, sizeof chunk, 0);
        }
        ::close(fd);
    }

    testkit::TemporaryDirectory dir_{"corvrpc"};
    std::string path_;
    std::string reply_;
    std::string request_;
    int listener_ = -1;
    std::thread thread_;
};

struct Outcome {
    // Stays -1 when submitRpcCommand throws, because the status is then never assigned.
    int status = -1;
    std::string printed;
    std::string failure;
};

Outcome submit(std::string const& path, std::vector<std::string> const& words) {
    Outcome outcome;
    std::ostringstream out;
    // The old buffer is put back after the catch, so std::cout is restored whether or not the call
    // threw a std::exception.
    auto* const saved = std::cout.rdbuf(out.rdbuf());
    try {
        outcome.status = submitRpcCommand(path, words);
    } catch (std::exception const& e) {
        outcome.failure = e.what();
    }
    std::cout.rdbuf(saved);
    outcome.printed = out.str();
    return outcome;
}

} // namespace

TEST(RpcClient, AgainstTheServer) {
    rpctest::ServerHarness server;
    auto const pong = submit(server.socketPath(), {"ping"});
    EXPECT_EQ(pong.status, 0);
    EXPECT_EQ(pong.printed, "\"pong\"");
    EXPECT_EQ(pong.failure, "");

    // The params word is parsed and written back compactly, and any words after it are ignored.
    auto const echoed = submit(server.socketPath(), {"echo", " {\"dhcp\": true } ", "ignored"});
    EXPECT_EQ(echoed.printed, "{\"dhcp\":true}");

    auto const unknown = submit(server.socketPath(), {"nope"});
    EXPECT_EQ(unknown.failure, "No such method");
    EXPECT_EQ(unknown.printed, "");

    // A 65000-byte method name pushes the request over the frame limit, so the call fails before
    // anything is sent.
    auto const tooLong = submit(server.socketPath(), {std::string(65000, 'm')});
    EXPECT_EQ(tooLong.failure, "RPC length is too large");

    // The daemon answers a request without "id": the client needs nothing else.
    boost::asio::io_context io;
    // sendRaw returns the reply document as it came, so the reply to a request without "id" is
    // compared in full.
    auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, server.socketPath());
    auto const raw = client->sendRaw("{\"jsonrpc\":\"2.0\",\"method\":\"fail\"}");
    EXPECT_EQ(RapidJsonExt::writeToString(raw->document()),
              "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32603,\"message\":\"boom\"}}");
}

TEST(RpcClient, RequestBytes) {
    struct Case {
        std::vector<std::string> words;
        std::string request;
    } const cases[] = {
        {{"ping"}, frame("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":null}")},
        {{"ipAddress", "{\"dhcp\": true }", "third"},
         frame("{\"jsonrpc\":\"2.0\",\"method\":\"ipAddress\",\"params\":{\"dhcp\":true}}")},
        {{"m\"x", "5"}, frame("{\"jsonrpc\":\"2.0\",\"method\":\"m\\\"x\",\"params\":5}")},
    };
    for (auto const& c : cases) {
        FakeDaemon daemon(frame("{\"jsonrpc\":\"2.0\",\"result\":1}"));
        EXPECT_EQ(submit(daemon.path(), c.words).status, 0);
        EXPECT_EQ(daemon.request(), c.request);
    }
    // The length 47 sits little-endian in bytes 2 and 3, as 2F 00.
    EXPECT_EQ(frame("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":null}").substr(0, 4),
              std::string("\x6D\x00\x2F\x00", 4));
}

TEST(RpcClient, ResponseChecks) {
    std::string const bigStart = "{\"jsonrpc\":\"2.0\",\"result\":\"";
    // The opening, the run of 'r' characters and the closing quote and brace add up to exactly
    // 65000 bytes, the largest payload the client accepts.
    std::string const largest = bigStart + std::string(65000 - bigStart.size() - 2, 'r') + "\"}";
    struct Case {
        std::string reply;
        std::string printed;
        std::string failure;
    } const cases[] = {
        {frame("{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":true}"), "true", ""},
        {frame("{\"jsonrpc\":\"2.0\",\"result\":null}"), "null", ""},
        {frame(largest), "\"" + std::string(65000 - bigStart.size() - 2, 'r') + "\"", ""},
        {frame("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"No such method\"}}"), "",
         "No such method"},
        {frame("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1.5,\"message\":\"m\"}}"), "",
         "Expected error code value"},
        {frame("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":4294967296,\"message\":\"m\"}}"), "",
         "Expected error code value"},
        {frame("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":1}}"), "", "Expected error message string"},
        {frame("{\"jsonrpc\":\"2.0\",\"error\":null,\"result\":1}"), "", "Error is not an object"},
        {frame("{\"result\":1}"), "", "Missing json-rpc 2.0"},
        {frame("{\"jsonrpc\":2,\"result\":1}"), "", "Missing json-rpc 2.0"},
        {frame("[]"), "", "Missing json-rpc 2.0"},
        {frame("{\"jsonrpc\":\"2.0\"}"), "", "Missing required 'result'"},
        {frame(""), "", "The document is empty."},
        {frame("{\"jsonrpc\":"), "", "Invalid value."},
        {rpctest::header('x', 0, 2) + "{}", "", "RPC magic bytes incorrect"},
        {rpctest::header('M', 0x6D, 2) + "{}", "", "RPC magic bytes incorrect"},
        {rpctest::header(0x6D, 0, 65001), "", "RPC response is too large!"},
        {rpctest::header(0x6D, 0, 10) + "{\"js", "", "End of file"},
        {"m\0", "", "End of file"},
    };
    for (auto const& c : cases) {
        FakeDaemon daemon(c.reply);
        auto const outcome = submit(daemon.path(), {"ping"});
        EXPECT_EQ(outcome.printed, c.printed) << c.reply.substr(0, 80);
        EXPECT_EQ(outcome.failure, c.failure) << c.reply.substr(0, 80);
        // A successful reply returns status 0; every failure, which comes out as an exception,
        // leaves -1.
        EXPECT_EQ(outcome.status, c.failure.empty() ? 0 : -1);
    }

    // The error's code reaches the caller of send().
    FakeDaemon daemon(
        frame("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32602,\"message\":\"Missing filename string\"}}"));
    boost::asio::io_context io;
    auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, daemon.path());
    try {
        // The error code -32602 in the reply reaches the caller as ErrorCode::InvalidParams.
        client->send("upgrade", RapidJsonExt::ValueRef());
        ADD_FAILURE() << "no error";
    } catch (JsonRpc::Exception const& e) {
        EXPECT_EQ(e.code(), JsonRpc::ErrorCode::InvalidParams);
    }
}

TEST(RpcClient, FailuresBeforeAndWhileConnecting) {
    testkit::TemporaryDirectory dir("corvrpc");
    // With no words the status is 1, even though the path does not exist.
    EXPECT_EQ(submit(dir.file("none"), {}).status, 1);
    // The params word is parsed before anything is connected.
    EXPECT_EQ(submit(dir.file("none"), {"ipAddress", "yes"}).failure,
              "failed to parse parameter - Invalid value.");
    EXPECT_EQ(submit(dir.file("none"), {"ping"}).failure, "connect: No such file or directory");

    std::string const base = dir.path().string() + "/";
    // A 107-byte path plus its terminator fills sun_path, so connecting still gets as far as the
    // missing file. One byte more is refused as too long.
    std::string const longest = base + std::string(107 - base.size(), 'c');
    EXPECT_EQ(submit(longest, {"ping"}).failure, "connect: No such file or directory")
        << "107 bytes are used";
    EXPECT_EQ(submit(longest + "c", {"ping"}).failure, "File name too long");

    // A socket file nobody accepts on.
    std::string const stale = dir.file("stale.sok");
    {
        // Binding without listening and then closing leaves a socket file behind, and a connect to
        // it is refused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = rpctest::localAddress(stale);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(submit(stale, {"ping"}).failure, "connect: Connection refused");
}

TEST(RpcClient, GivesUpWhenTheDaemonDoesNotAnswer) {
    FakeDaemon daemon("", /*hold=*/true);
    // The daemon reads the request and keeps the connection open without answering, so the client
    // gives up on its own time limit.
    EXPECT_EQ(submit(daemon.path(), {"ping"}).failure, "Connection timed out");
}
