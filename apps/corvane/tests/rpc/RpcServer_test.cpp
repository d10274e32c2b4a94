#include <rpc/RpcServer.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <rpctest/RawPeer.h>
#include <rpctest/ServerHarness.h>
#include <testkit/TemporaryDirectory.h>

#include <base/Utf8.h>

using rpctest::frame;
using rpctest::RawPeer;
using rpctest::ServerHarness;

namespace {

std::string request(std::string const& members) {
    return "{\"jsonrpc\":\"2.0\"," + members + "}";
}

std::string error(int code, std::string const& message, std::string const& id = "") {
    return "{\"jsonrpc\":\"2.0\"," + (id.empty() ? "" : "\"id\":" + id + ",") +
           "\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

std::string pong(std::string const& id = "") {
    return "{\"jsonrpc\":\"2.0\"," + (id.empty() ? "" : "\"id\":" + id + ",") + "\"result\":\"pong\"}";
}

} // namespace

TEST(RpcServer, ValidatesRequestsInOrderWithExactAnswers) {
    ServerHarness server;
    RawPeer peer(server.socketPath());
    struct Case {
        std::string payload;
        std::string answer;
    } const cases[] = {
        // 1: not JSON; no "id" even when one is written
        {"{\"id\":1,", error(-32700, "Missing a name for object member.")},
        {"", error(-32700, "The document is empty.")},
        {"{} {}", error(-32700, "The document root must not be followed by other values.")},
        // 2: root not an object
        {"[{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}]", error(-32700, "Expected JSON object")},
        {"\"ping\"", error(-32700, "Expected JSON object")},
        {"null", error(-32700, "Expected JSON object")},
        // 3: jsonrpc
        {"{\"id\":5,\"method\":\"ping\"}", error(-32600, "Missing jsonrpc 2.0")},
        {"{\"jsonrpc\":2.0,\"id\":5,\"method\":\"ping\"}", error(-32600, "Missing jsonrpc 2.0")},
        {"{\"jsonrpc\":\"2.00\",\"id\":5,\"method\":\"ping\"}", error(-32600, "Missing jsonrpc 2.0")},
        // 4 and 5: id is taken from here on
        {request("\"id\":5,\"method\":5"), error(-32600, "Missing method", "5")},
        {request("\"id\":\"x\""), error(-32600, "Missing method", "\"x\"")},
        // 6: unknown method, letter case matters
        {request("\"id\":5,\"method\":\"Ping\""), error(-32601, "No such method", "5")},
        {request("\"method\":\"pin\""), error(-32601, "No such method")},
        // 7: results and ids written back anew
        {request("\"method\":\"ping\""), pong()},
        {request("\"id\":null,\"method\":\"ping\""), pong("null")},
        {request("\"id\":1.50,\"method\":\"ping\""), pong("1.5")},
        {request("\"id\" : {\"a\" : [1, {}]},\"method\":\"ping\""), pong("{\"a\":[1,{}]}")},
        {request("\"method\":\"ping\",\"method\":\"nope\""), pong()},
        {request("\"method\":\"echo\",\"params\":{\"b\":[true,null,-0.0]}"),
         "{\"jsonrpc\":\"2.0\",\"result\":{\"b\":[true,null,-0.0]}}"},
        {request("\"method\":\"echo\",\"id\":2"), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":null}"},
        // 8: handler failures
        {request("\"id\":7,\"method\":\"fail\""), error(-32603, "boom", "7")},
        {request("\"id\":7,\"method\":\"code\""), error(-32602, "Missing filename string", "7")},
        {request("\"id\":8,\"method\":\"big\""), error(-32603, "RPC length is too large", "8")},
        // Still served after all of the above.
        {request("\"id\":9,\"method\":\"ping\""), pong("9")},
    };
    for (auto const& c : cases) {
        peer.send(frame(c.payload));
        EXPECT_EQ(peer.readPayload(), c.answer) << c.payload;
    }
}

// Text that is not UTF-8 is malformed JSON, and no answer carries any.
TEST(RpcServer, AnswersAreValidUtf8) {
    ServerHarness server([](RpcServer& rpc) {
        rpc.addMethod("badText", [](RapidJsonExt::ValueRef) -> RapidJsonExt::ValueRef {
            throw std::runtime_error("Missing file 'a\xff.bin' in package");
        });
        rpc.addMethod("badResult", [](RapidJsonExt::ValueRef) {
            return RapidJsonExt::makeValueRef("x\xc3\x28\xed\xa0\x80");
        });
    });
    RawPeer peer(server.socketPath());
    std::string const invalid = error(-32700, "Invalid encoding in string.");
    std::string const surrogate = error(-32700, "The surrogate pair in string is invalid.");
    std::string const r = "\xef\xbf\xbd";
    struct Case {
        std::string payload;
        std::string answer;
    } const cases[] = {
        {request("\"method\":\"ping\",\"id\":\"\xc3\x28\xff\""), invalid},
        {request("\"method\":\"ping\",\"id\":\"\xe2\x82\""), invalid},
        {request("\"method\":\"pi\xc0\xafng\",\"id\":1"), invalid},
        {request("\"method\":\"echo\",\"params\":[\"\xed\xa0\x80\"]"), invalid},
        {request("\"method\":\"echo\",\"params\":{\"\xff\":1}"), invalid},
        {request("\"method\":\"echo\",\"params\":\"\xf4\x90\x80\x80\""), invalid},
        {request("\"method\":\"ping\",\"id\":\"\\udc00\""), surrogate},
        {request("\"method\":\"ping\",\"id\":\"\xf0\x9f\x98"), invalid},
        // Valid text, raw and escaped, is echoed as it came.
        {request("\"method\":\"echo\",\"params\":\"\xc3\xa9\\ud83d\\ude00\",\"id\":\"\xe2\x82\xac\""),
         "{\"jsonrpc\":\"2.0\",\"id\":\"\xe2\x82\xac\",\"result\":\"\xc3\xa9\xf0\x9f\x98\x80\"}"},
        // What a handler's text or result holds is mended.
        {request("\"method\":\"badText\",\"id\":2"),
         error(-32603, "Missing file 'a" + r + ".bin' in package", "2")},
        {request("\"method\":\"badResult\""),
         "{\"jsonrpc\":\"2.0\",\"result\":\"x" + r + "(" + r + r + r + "\"}"},
        {request("\"method\":\"ping\""), pong()},
    };
    for (auto const& c : cases) {
        peer.send(frame(c.payload));
        std::string const answer = peer.readPayload();
        EXPECT_EQ(answer, c.answer) << c.payload;
        EXPECT_TRUE(Utf8::isValid(answer)) << c.payload;
    }
}

TEST(RpcServer, FrameLimitAndHeaderBytes) {
    ServerHarness server;
    {
        RawPeer peer(server.socketPath());
        std::string const start = request("\"method\":\"ping\",\"pad\":\"");
        std::string const largest = start + std::string(65000 - start.size() - 2, ' ') + "\"}";
        ASSERT_EQ(largest.size(), 65000u);
        peer.send(frame(largest));
        EXPECT_EQ(peer.readPayload(), pong());
        // Byte 1 is not examined.
        std::string const spaced = request("\"method\" : \"ping\"");
        peer.send(rpctest::header(0x6D, 0x7F, spaced.size()) + spaced);
        EXPECT_EQ(peer.readPayload(), pong());
        // The answer to ping without id is 33 bytes: header 6D 00 21 00.
        EXPECT_EQ(pong().size(), 33u);
    }
    {
        // One byte more is refused as soon as its header is in, without an answer.
        RawPeer peer(server.socketPath());
        peer.send(rpctest::header(0x6D, 0, 65001));
        EXPECT_TRUE(peer.closedByPeer());
    }
}

TEST(RpcServer, StreamCases) {
    ServerHarness server;
    std::string const ping1 = frame(request("\"id\":1,\"method\":\"ping\""));
    std::string const ping2 = frame(request("\"id\":2,\"method\":\"ping\""));
    {
        // Two frames in one write: both answered, in order.
        RawPeer peer(server.socketPath());
        peer.send(ping1 + ping2);
        EXPECT_EQ(peer.readPayload(), pong("1"));
        EXPECT_EQ(peer.readPayload(), pong("2"));
    }
    {
        // One byte at a time: answered once complete, and only then.
        RawPeer peer(server.socketPath());
        for (std::size_t i = 0; i + 1 < ping1.size(); ++i)
            peer.send(ping1.substr(i, 1));
        EXPECT_TRUE(peer.quiet());
        peer.send(ping1.substr(ping1.size() - 1));
        EXPECT_EQ(peer.readPayload(), pong("1"));
    }
    {
        // A good frame, then a bad magic byte in the same write.
        RawPeer peer(server.socketPath());
        peer.send(ping1 + "xyzzy");
        EXPECT_EQ(peer.readPayload(), pong("1"));
        EXPECT_TRUE(peer.closedByPeer());
    }
    {
        // Fewer than 4 bytes of garbage wait; the fourth byte ends it.
        RawPeer peer(server.socketPath());
        peer.send("xyz");
        EXPECT_TRUE(peer.quiet());
        peer.send("z");
        EXPECT_TRUE(peer.closedByPeer());
    }
    {
        // A frame of length 0 is answered as soon as its header is in; what
        // follows is the next frame.
        RawPeer peer(server.socketPath());
        peer.send(frame(""));
        EXPECT_EQ(peer.readPayload(), error(-32700, "The document is empty."));
        peer.send(ping2);
        EXPECT_EQ(peer.readPayload(), pong("2"));
    }
    {
        // ... also at the end of the stream.
        RawPeer peer(server.socketPath());
        peer.send(frame(""));
        peer.shutdownWrite();
        EXPECT_EQ(peer.readPayload(), error(-32700, "The document is empty."));
        EXPECT_TRUE(peer.closedByPeer());
    }
    {
        // Garbage, then close; and a frame cut off by close. The server goes on.
        RawPeer garbage(server.socketPath());
        garbage.send("\x01\x02");
        RawPeer cut(server.socketPath());
        cut.send(ping1.substr(0, 10));
    }
    RawPeer after(server.socketPath());
    after.send(ping2);
    EXPECT_EQ(after.readPayload(), pong("2"));
}

TEST(RpcServer, FirstRegistrationWins) {
    ServerHarness server([](RpcServer& rpc) {
        rpc.addMethod("ping", [](RapidJsonExt::ValueRef) { return RapidJsonExt::makeValueRef("second"); });
    });
    RawPeer peer(server.socketPath());
    peer.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(peer.readPayload(), pong());
}

TEST(RpcServer, DestroyingTheServerClosesConnectionsAndRemovesTheFile) {
    ServerHarness server;
    RawPeer first(server.socketPath());
    RawPeer second(server.socketPath());
    second.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(second.readPayload(), pong());
    std::string const path = server.socketPath();
    server.stop();
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(RpcServer, SocketPathLength) {
    testkit::TemporaryDirectory dir("corvrpc");
    boost::asio::io_context io;
    std::string const base = dir.path().string() + "/";
    ASSERT_LT(base.size(), 100u);
    std::string const longest = base + std::string(107 - base.size(), 's');
    ASSERT_EQ(longest.size(), 107u);
    {
        auto server = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, longest);
        EXPECT_EQ(::access(longest.c_str(), F_OK), 0);
    }
    try {
        std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, longest + "s");
        ADD_FAILURE() << "108 bytes accepted";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(e.code().value(), ENAMETOOLONG);
    }
    // An existing file is not replaced here: the caller removes it first.
    std::string const taken = dir.file("taken");
    {
        auto holder = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, taken);
        try {
            std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, taken);
            ADD_FAILURE() << "bound twice";
        } catch (boost::system::system_error const& e) {
            EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
        }
    }
}

TEST(RpcServer, SocketFileModeAndClose) {
    testkit::TemporaryDirectory dir("corvrpc");
    boost::asio::io_context io;
    struct stat info {};
    mode_t const previous = ::umask(0);
    auto server = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, dir.file("a.sok"));
    auto custom = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io, dir.file("b.sok"), 0600);
    ::umask(previous);
    // Restrictive from the moment it exists, before begin().
    ASSERT_EQ(::stat(dir.file("a.sok").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(dir.file("b.sok").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ::chmod(dir.file("a.sok").c_str(), 0777);
    server->begin();
    ASSERT_EQ(::stat(dir.file("a.sok").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);

    server->close();
    EXPECT_NE(::access(dir.file("a.sok").c_str(), F_OK), 0);
    server->close();

    // A mode that cannot be set fails start-up.
    ::unlink(dir.file("b.sok").c_str());
    try {
        custom->begin();
        ADD_FAILURE() << "begin without a socket file";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()), "chmod: No such file or directory");
    }
    custom->close();
    server.reset();
    custom.reset();
    io.restart();
    io.poll();
}

// A server whose "bulk" answers are large while the requests are small, so
// that a peer which does not read fills the socket after a few answers.
ServerHarness bulkServer(std::chrono::milliseconds writeTimeout,
                         std::size_t maxConnections = RpcServer::kDefaultMaxConnections) {
    return ServerHarness([writeTimeout, maxConnections](RpcServer& rpc) {
        rpc.setWriteTimeout(writeTimeout);
        rpc.setMaxConnections(maxConnections);
        rpc.addMethod("bulk", [](RapidJsonExt::ValueRef) {
            return RapidJsonExt::makeValueRef(boost::string_view(std::string(60000, 'b')));
        });
    });
}

std::string const kBulkAnswer = "{\"jsonrpc\":\"2.0\",\"result\":\"" + std::string(60000, 'b') + "\"}";

std::string bulkRequests(int count) {
    std::string requests;
    for (int i = 0; i < count; ++i)
        requests += frame(request("\"method\":\"bulk\""));
    return requests;
}

TEST(RpcServer, OthersAreServedWhileAPeerDoesNotRead) {
    // Long enough that the stalled peer is certainly still waiting.
    auto server = bulkServer(std::chrono::seconds(120));
    RawPeer stalled(server.socketPath());
    stalled.send(bulkRequests(100));

    RawPeer other(server.socketPath());
    other.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(other.readPayload(5000), pong());

    // Nothing of the stalled peer's was dropped meanwhile.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(stalled.readPayload(), kBulkAnswer) << i;
}

TEST(RpcServer, PeerThatDoesNotReadIsClosedAfterTheWriteTimeout) {
    auto server = bulkServer(std::chrono::milliseconds(200));
    RawPeer stalled(server.socketPath());
    stalled.send(bulkRequests(100));
    // Wait for the close without reading: reading would be progress.
    pollfd hangup{stalled.fd(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&hangup, 1, rpctest::kWaitMs), 1);

    // What was taken before is there, then at most part of an answer: no
    // second write (such as an error answer) came after the time-out.
    std::string received;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(stalled.fd(), chunk, sizeof chunk, 0)) > 0;)
        received.append(chunk, static_cast<std::size_t>(n));
    std::string const answer = frame(kBulkAnswer);
    std::size_t const whole = received.size() / answer.size();
    EXPECT_LT(whole, 100u);
    EXPECT_EQ(received.substr(0, whole * answer.size()), [&] {
        std::string expected;
        for (std::size_t i = 0; i < whole; ++i)
            expected += answer;
        return expected;
    }());
    EXPECT_EQ(received.substr(whole * answer.size()), answer.substr(0, received.size() % answer.size()));

    RawPeer other(server.socketPath());
    other.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(other.readPayload(), pong());
}

// At the bound a new connection is admitted at once; the connection that has
// been quiet longest makes way for it.
TEST(RpcServer, AtTheBoundTheConnectionQuietLongestMakesWay) {
    ServerHarness server([](RpcServer& rpc) { rpc.setMaxConnections(3); });
    std::string const ping = frame(request("\"method\":\"ping\""));
    auto served = [&](RawPeer& peer) {
        peer.send(ping);
        return peer.readPayload() == pong();
    };
    {
        SCOPED_TRACE("quiet since the last answer");
        RawPeer a(server.socketPath());
        RawPeer b(server.socketPath());
        RawPeer c(server.socketPath());
        for (RawPeer* peer : {&a, &b, &c})
            ASSERT_TRUE(served(*peer));
        ASSERT_TRUE(served(a)); // b is now the one quiet longest
        RawPeer d(server.socketPath());
        EXPECT_TRUE(served(d));
        EXPECT_TRUE(b.closedByPeer());
        for (RawPeer* peer : {&a, &c, &d})
            EXPECT_TRUE(served(*peer));
    }
    {
        SCOPED_TRACE("an incomplete frame is quiet since its last byte");
        RawPeer half(server.socketPath());
        half.send(ping.substr(0, 7));
        ASSERT_TRUE(half.taken());
        RawPeer x(server.socketPath());
        RawPeer y(server.socketPath());
        ASSERT_TRUE(served(x));
        ASSERT_TRUE(served(y));
        half.send(ping.substr(7, 3)); // x is now the one quiet longest
        ASSERT_TRUE(half.taken());
        RawPeer z(server.socketPath());
        EXPECT_TRUE(served(z));
        EXPECT_TRUE(x.closedByPeer());
        half.send(ping.substr(10));
        EXPECT_EQ(half.readPayload(), pong());
        EXPECT_TRUE(served(y));
    }
}

// A connection whose answer is still being written is never closed for a
// newcomer; when it is the only one, the newcomer comes in beyond the bound.
TEST(RpcServer, AtTheBoundAnAnswerBeingWrittenIsNotCut) {
    auto server = bulkServer(std::chrono::seconds(120), 1);
    RawPeer stalled(server.socketPath());
    // In one write, so that the first read already holds more answers than
    // the socket takes: from then on an answer is being written.
    stalled.send(bulkRequests(100));
    pollfd readable{stalled.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, rpctest::kWaitMs), 1);

    RawPeer first(server.socketPath());
    first.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(first.readPayload(), pong());
    RawPeer second(server.socketPath());
    second.send(frame(request("\"method\":\"ping\"")));
    EXPECT_EQ(second.readPayload(), pong());
    EXPECT_TRUE(first.closedByPeer());

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(stalled.readPayload(), kBulkAnswer) << i;
}

// Holders of incomplete frames keep no one out, and none is left open: the
// one quiet longest is closed at once, the others by the frame time limit.
TEST(RpcServer, AtTheBoundHalfFramesAreClosed) {
    ServerHarness server([](RpcServer& rpc) {
        rpc.setMaxConnections(3);
        rpc.setFrameTimeout(std::chrono::milliseconds(300));
    });
    std::string const ping = frame(request("\"method\":\"ping\""));
    std::vector<std::unique_ptr<RawPeer>> halves;
    for (int i = 0; i < 4; ++i) {
        halves.push_back(std::make_unique<RawPeer>(server.socketPath()));
        halves.back()->send(ping.substr(0, ping.size() / 2));
    }
    RawPeer client(server.socketPath());
    client.send(ping);
    EXPECT_EQ(client.readPayload(), pong());
    for (auto const& half : halves)
        EXPECT_TRUE(half->closedByPeer());
}
