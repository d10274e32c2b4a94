#include <rpc/RpcConnectionBase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/ip/address.hpp>

#include <rpc/RpcException.h>
#include <rpctest/Loop.h>
#include <rpctest/ScriptedPeer.h>
#include <zarn/test/LogCapture.h>

using namespace std::chrono_literals;
using rpctest::frame;
using rpctest::Loop;
using rpctest::ScriptedPeer;
using rpctest::str;

namespace {

// calls_ is guarded by mutex_. waitCalls blocks up to 20 s until at least n calls are recorded,
// and calls returns a copy taken under the lock.
class TestConnection : public RpcConnectionBase {
public:
    using RpcConnectionBase::RpcConnectionBase;

    struct Call {
        std::optional<int32_t> id;
        std::string method;
        bool hasParams;
    };

    void onMethod(std::optional<int32_t> id, std::string const& method,
                  std::optional<MsgPackObject> const& params, bool) override {
        // closeMe closes the link from inside the handler but is still recorded, so a test can see
        // the handler ran and that nothing after it did.
        if (method == "closeMe")
            close();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({id, method, params.has_value()});
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        changed_.notify_all();
    }

    bool waitCalls(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// A reply as a future of its result bytes or error text.
struct Reply {
    // The promise is held through a shared_ptr captured by the callback, so the callback keeps it
    // alive independently of this Reply. The future is taken from it once, here.
    std::shared_ptr<std::promise<std::string>> promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = promise->get_future();

    RpcConnectionBase::ReplyCallback callback() {
        // An RpcException gives "rpc <code>: <text>" and any other exception gives "error:
        // <text>". A success re-packs the result object, so tests compare raw msgpack bytes, such
        // as "\xC3" for true.
        return [p = promise](std::exception_ptr e, MsgPackObject const& result) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (RpcException const& x) {
                    p->set_value("rpc " + std::to_string(x.code) + ": " + x.what());
                } catch (std::exception const& x) {
                    p->set_value(std::string("error: ") + x.what());
                }
                return;
            }
            msgpack::sbuffer buf;
            msgpack::pack(buf, result.object);
            p->set_value(std::string(buf.data(), buf.size()));
        };
    }
    std::string get() {
        // Returning "timeout" after 20 s makes a lost reply fail the comparison instead of hanging
        // the test.
        if (future.wait_for(20s) != std::future_status::ready)
            return "timeout";
        return future.get();
    }
};

// A framed two-pair map, jsonrpc "2.0" and method, with neither id nor params.
std::string notification(std::string const& method) {
    return frame("\x82\xA7jsonrpc\xA3"
                 "2.0\xA6method" +
                 str(method));
}

// The params are always an empty map; the id, if any, is the caller's.
std::shared_ptr<RpcMessage const> request(std::optional<int32_t> id, char const* method) {
    auto m = std::make_shared<RpcMessage>(id, method);
    m->params.pack_map(0);
    return m;
}

// A notification "deep" whose containers, its own map included, nest `depth` deep.
std::string nested(int depth) {
    return frame("\x83\xA7jsonrpc\xA3"
                 "2.0\xA6method" +
                 str("deep") + "\xA6params" + std::string(depth - 1, '\x91') + "\xC0");
}

// The most memory this process has held so far.
long peakResidentKiB() {
    // ru_maxrss is a high-water mark and never falls, so tests compare it before and after a step
    // to bound how much that step raised the peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A notification carrying `bytes` bytes, more than a socket's buffers hold.
std::shared_ptr<RpcMessage const> bulk(char const* method, std::size_t bytes) {
    // The params are a single bin object of `bytes` bytes of 'x', and there is no id.
    auto m = std::make_shared<RpcMessage>(std::nullopt, method);
    std::string const data(bytes, 'x');
    RpcMessage::packBinary(m->params, data.data(), data.size());
    return m;
}

class RpcConnectionBaseTest : public ::testing::Test {
protected:
    // The peer's accept count is read first, so the wait below looks for exactly one new
    // connection. The coroutine connects before starting the read loop and passes any error text
    // back through the promise, empty on success. get blocks until the promise is set, which keeps
    // the reference capture valid.
    void SetUp() override {
        int const accepted = peer.connections();
        connection = std::make_shared<TestConnection>(loop.io);
        std::promise<std::string> connected;
        Await::spawn(loop.io.get_executor(), [&, c = connection](Await a) {
            try {
                c->asyncConnect(a, {boost::asio::ip::make_address("127.0.0.1"), peer.port()});
                c->beginRead_();
                connected.set_value("");
            } catch (std::exception const& e) {
                connected.set_value(e.what());
            }
        });
        ASSERT_EQ(connected.get_future().get(), "");
        ASSERT_TRUE(peer.waitConnections(accepted + 1)); // the peer now talks to this one
    }
    void TearDown() override {
        // Closing before the reset fails any pending replies while the peer and loop still exist.
        // Members are destroyed in reverse order, so connection goes before loop, peer and log.
        connection->close();
        connection.reset();
    }

    // Waits until the link is known to be up by a round trip.
    void expectLinkUp() {
        // Id 77 is expected to come back with the packed true. The round trip shows the read loop
        // still runs after whatever the test sent before.
        Reply r;
        connection->send(request(77, "ping"), r.callback());
        EXPECT_EQ(r.get(), "\xC3");
    }

    // Waits until the link is closed; a send then fails at once.
    void expectLinkClosed() {
        // Polls up to about 2 s for isClosed. The send that follows decides the outcome either
        // way, since on a closed link it fails with code 6 at once.
        for (int tries = 0; tries < 2000 && !connection->isClosed(); ++tries)
            std::this_thread::sleep_for(1ms);
        Reply r;
        connection->send(request(4, "set"), r.callback());
        EXPECT_EQ(r.get(), "rpc 6: Connection closed");
    }

    // Declared first so it is destroyed last and still captures lines logged while the connection,
    // loop and peer shut down.
    zarn::test::LogCapture log;
    ScriptedPeer peer;
    Loop loop;
    std::shared_ptr<TestConnection> connection;
};

} // namespace

TEST_F(RpcConnectionBaseTest, FramesAreRoutedInOrderHoweverTheyArrive) {
    peer.sendRaw(notification("a") + notification("b")); // two frames, one write
    ASSERT_TRUE(connection->waitCalls(2));
    std::string const third = notification("c");
    for (char ch : third) { // one byte per write
        peer.sendRaw(std::string(1, ch));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(connection->waitCalls(3));
    auto calls = connection->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "a");
    EXPECT_EQ(calls[1].method, "b");
    EXPECT_EQ(calls[2].method, "c");
    EXPECT_FALSE(calls[2].id);
    EXPECT_FALSE(calls[2].hasParams);
}

TEST_F(RpcConnectionBaseTest, RepliesReachTheOldestRequestWithTheirId) {
    // Silent stops the peer from answering "set", so the test sends each reply itself.
    peer.answer("set", ScriptedPeer::Answer::Silent);
    Reply first, second, other;
    // Two requests share id 1. Each reply with that id goes to the oldest request still waiting on
    // it, so the replies reach them in send order.
    connection->send(request(1, "set"), first.callback());
    connection->send(request(1, "set"), second.callback());
    connection->send(request(5, "set"), other.callback());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.nextOf("set"));
    peer.reply(424242, "\x01"); // nobody asked: ignored silently
    peer.reply(1, "\x0A");
    peer.reply(1, "\x0B");
    // Both "error" and "result": the error wins.
    peer.sendRaw(frame("\x84\xA7jsonrpc\xA3"
                       "2.0\xA2id\x05\xA6result\xC3\xA5"
                       "error\x81\xA7message" +
                       str("refused")));
    EXPECT_EQ(first.get(), "\x0A");
    EXPECT_EQ(second.get(), "\x0B");
    // The error reply reaches the callback as an exception other than RpcException, with the
    // error's message as its text.
    EXPECT_EQ(other.get(), "error: refused");
    expectLinkUp();
    // The unknown id must leave no trace in any log line.
    for (auto const& l : log.lines())
        EXPECT_EQ(l.text.find("424242"), std::string::npos) << l.text;
}

// Each body is well framed but refused after parsing. Every refusal logs at severity 4 and the
// link stays up, so no call reaches the handler and a later round trip still works. The cases are
// a wrong jsonrpc version, no jsonrpc key, an id that does not convert to int32_t (a 32-bit
// unsigned number or a string), and an id with no method, result or error.
TEST_F(RpcConnectionBaseTest, RejectedMessagesAreLoggedAndSkipped) {
    struct Case {
        std::string body;
        std::string line;
    } const cases[] = {
        {"\x82\xA7jsonrpc\xA3"
         "1.0\xA6method\xA1x",
         "[RPC] jsonrpc version mismatch"},
        {"\x81\xA6method\xA1x", "[RPC] No such key 'jsonrpc'"},
        {"\x83\xA7jsonrpc\xA3"
         "2.0\xA2id\xCE\xB2\xD0\x5E" +
             std::string(1, '\0') + "\xA6method\xA1x",
         "[RPC] std::bad_cast"},
        {"\x83\xA7jsonrpc\xA3"
         "2.0\xA2id\xA1"
         "1\xA6method\xA1x",
         "[RPC] std::bad_cast"},
        {"\x82\xA7jsonrpc\xA3"
         "2.0\xA2id\x01",
         "[RPC] Unhandled jsonrpc message"},
    };
    int badCasts = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        // Both bad-cast cases log the same line, so the wait asks for the running count of that
        // line rather than for one.
        badCasts += c.line == "[RPC] std::bad_cast";
        peer.sendRaw(frame(c.body));
        EXPECT_TRUE(log.waitFor(c.line, c.line == "[RPC] std::bad_cast" ? badCasts : 1));
        EXPECT_EQ(log.severityOf(c.line), 4);
    }
    EXPECT_TRUE(connection->calls().empty());
    expectLinkUp();
}

// An error map that has a code but no message still completes the request with a failure naming
// the missing key, and the link stays usable.
TEST_F(RpcConnectionBaseTest, ErrorReplyWithoutMessageStillEndsTheRequest) {
    peer.answer("set", ScriptedPeer::Answer::Silent);
    Reply r;
    connection->send(request(9, "set"), r.callback());
    ASSERT_TRUE(peer.nextOf("set"));
    peer.sendRaw(frame("\x83\xA7jsonrpc\xA3"
                       "2.0\xA2id\x09\xA5"
                       "error\x81\xA4"
                       "code\x05"));
    EXPECT_EQ(r.get(), "error: Malformed error reply (No such key 'message')");
    expectLinkUp();
}

// The request is awaited in a coroutine. Closing the peer's side must end the await with
// RpcException code 6 instead of leaving it waiting.
TEST_F(RpcConnectionBaseTest, PeerClosingFailsPendingRequests) {
    peer.answer("state", ScriptedPeer::Answer::Silent);
    std::promise<std::string> outcome;
    Await::spawn(loop.io.get_executor(), [&, c = connection](Await a) {
        try {
            c->asyncSendMessageExpectReply(a, request(1, "state"));
            outcome.set_value("reply");
        } catch (RpcException const& e) {
            outcome.set_value(std::to_string(e.code) + " " + e.what());
        }
    });
    ASSERT_TRUE(peer.nextOf("state"));
    peer.closeConnection();
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get(), "6 Connection closed");
    // The read error caused by the closed socket is logged at severity 2.
    EXPECT_TRUE(log.waitFor("[RPC] Read error (asio.misc:2)"));
    EXPECT_EQ(log.severityOf("[RPC] Read error (asio.misc:2)"), 2);
    // Once closed, a send fails at once and nothing goes out.
    Reply late;
    connection->send(request(3, "set"), late.callback());
    // Waiting zero seconds shows that the callback ran inside send itself.
    EXPECT_EQ(late.future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(late.get(), "rpc 6: Connection closed");
}

// Each case breaks the framing or a parse bound, and must log at severity 2 and close the link.
// Worked for the length case: LEB128 bytes 0x81 0x80 0x80 0x20 give 1 + (0x20 << 21) = 67108865,
// one over the limit, so the header alone is enough to refuse it. The last two cases announce a
// map and an array whose counts exceed their bounds.
TEST_F(RpcConnectionBaseTest, FatalFramesCloseTheLink) {
    struct Case {
        std::string bytes;
        std::string line;
    } const cases[] = {
        {frame("\x80").replace(0, 1, "\x0E"),
         "[RPC] Exception (Received encrypted frame, but unable to decrypt)"},
        // Declares 64 MiB + 1 and sends nothing more: refused, not buffered.
        {std::string("\x01\x81\x80\x80\x20", 5),
         "[RPC] Exception (Frame body of 67108865 bytes is over the limit of 67108864)"},
        {std::string("\x02\x00", 2), "[RPC] Exception (SOF Expected got 0x02)"},
        // Refused before anything is merged or any room is taken for it.
        {nested(65), "[RPC] Exception (depth size overflow)"},
        {frame("\xDF\xFF\xFF\xFF\xFF"), "[RPC] Exception (map size overflow)"},
        {frame(std::string("\x81\xA1"
                           "a\xDD\x00\x10\x00\x00",
                           8)),
         "[RPC] Exception (array size overflow)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        // Each case after the first needs a fresh connection, because the previous case closed the
        // link.
        if (i > 0) {
            TearDown();
            SetUp();
        }
        peer.sendRaw(cases[i].bytes);
        EXPECT_TRUE(log.waitFor(cases[i].line));
        EXPECT_EQ(log.severityOf(cases[i].line), 2);
        expectLinkClosed();
    }
}

// Both notifications arrive in one write. Once the handler closes the link, the second frame,
// already received, must not be dispatched; the 50 ms pause gives any further dispatch time to
// show up.
TEST_F(RpcConnectionBaseTest, NoReadAfterCloseInsideAHandler) {
    peer.sendRaw(notification("closeMe") + notification("after"));
    ASSERT_TRUE(connection->waitCalls(1));
    std::this_thread::sleep_for(50ms);
    auto calls = connection->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "closeMe");
    EXPECT_TRUE(connection->isClosed());
}

// Four threads enqueue 25 messages each at the same time. Each value, t * 1000 + i, names its
// thread and index; thread 2's fifth message carries 2004. The peer checks that every message
// parses whole and that each thread's messages keep their order, while the threads may interleave.
TEST_F(RpcConnectionBaseTest, SendsFromManyThreadsLeaveWhole) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto m = std::make_shared<RpcMessage>(std::nullopt, "note");
                m->params.pack(t * 1000 + i);
                connection->enqueue_(m);
            }
        });
    for (auto& th : threads)
        th.join();
    // Starting at -1 lets each thread's index 0 pass the first comparison.
    std::vector<int> last(kThreads, -1);
    for (int n = 0; n < kThreads * kEach; ++n) {
        auto r = peer.nextOf("note");
        ASSERT_TRUE(r);
        int const v = msgpack::unpack(r->params.data(), r->params.size())->as<int>();
        EXPECT_GT(v % 1000, last[v / 1000]); // each thread's messages in its order
        last[v / 1000] = v % 1000;
    }
}

// 64 nested containers, the map included, is the deepest message accepted; nested(65) closes the
// link in FatalFramesCloseTheLink.
TEST_F(RpcConnectionBaseTest, MessagesNestedUpToTheBoundAreRouted) {
    peer.sendRaw(nested(64));
    ASSERT_TRUE(connection->waitCalls(1));
    EXPECT_EQ(connection->calls()[0].method, "deep");
    expectLinkUp();
}

TEST_F(RpcConnectionBaseTest, AFrameOfTooManyElementsClosesTheLinkBeforeAnyObjectIsMade) {
    // A body at the size cap whose map claims a pair for each of its bytes,
    // nil bytes after it: within each container's bound, yet 16 bytes an
    // element, a gigabyte, once unpacked.
    std::string bytes;
    {
        std::string body(RpcConnectionBase::kMaxBodyLength, '\xC0');
        body.replace(0, 5, "\xDF\x04\x00\x00\x00", 5);
        bytes = frame(body);
    }
    // Read before sending, so the difference measures only what receiving this frame added to the
    // peak. The limit below, 768l << 10 KiB, is 768 MiB: above the buffers, but below the gigabyte
    // the objects would need.
    long const peakBefore = peakResidentKiB();
    peer.sendRaw(bytes);
    bytes = std::string();
    std::string const line = "[RPC] Exception (element count overflow)";
    ASSERT_TRUE(log.waitFor(line, 1, 60s));
    EXPECT_EQ(log.severityOf(line), 2);
    expectLinkClosed();
    // The peer's copy and the receive buffer take about 300 MB under the
    // sanitizers; the objects alone would take more than 1 GB.
    EXPECT_LT(peakResidentKiB() - peakBefore, 768l << 10);
}

// With the peer no longer reading, 12 bulk messages of 4 MiB, 48 MiB in all, fill the socket
// buffers and the write stops moving. After 5 s without progress the link closes, the line is
// logged once, and the request still waiting for a reply fails with code 6.
TEST_F(RpcConnectionBaseTest, ServerThatStopsReadingIsDroppedOnceTheWriteStalls) {
    peer.answer("set", ScriptedPeer::Answer::Silent);
    Reply pending;
    connection->send(request(8, "set"), pending.callback());
    ASSERT_TRUE(peer.nextOf("set"));
    peer.stopReading();
    for (int i = 0; i < 12; ++i)
        connection->enqueue_(bulk("bulk", 4 << 20));
    std::string const line = "[RPC] Write made no progress for 5 s, closing the link";
    ASSERT_TRUE(log.waitFor(line, 1, 60s));
    EXPECT_EQ(log.severityOf(line), 2);
    EXPECT_EQ(pending.get(), "rpc 6: Connection closed");
    EXPECT_TRUE(connection->isClosed());
    EXPECT_EQ(log.count(line), 1);
}

// Fills the table of unanswered requests up to kMaxPendingReplies, none of them failed yet. The
// next send closes the link and fails inside send itself, and every earlier request and the one
// after it fail with code 6 too. The log line names the bound of 1000 and appears once.
TEST_F(RpcConnectionBaseTest, UnansweredRequestsAreBounded) {
    peer.answer("set", ScriptedPeer::Answer::Silent);
    std::vector<Reply> replies(RpcConnectionBase::kMaxPendingReplies);
    for (std::size_t i = 0; i < replies.size(); ++i)
        connection->send(request(int32_t(i), "set"), replies[i].callback());
    for (auto& r : replies)
        EXPECT_EQ(r.future.wait_for(0s), std::future_status::timeout);
    Reply over, after;
    connection->send(request(5000, "set"), over.callback());
    connection->send(request(5001, "set"), after.callback());
    EXPECT_EQ(over.future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(over.get(), "rpc 6: Connection closed");
    EXPECT_EQ(after.get(), "rpc 6: Connection closed");
    for (auto& r : replies)
        EXPECT_EQ(r.get(), "rpc 6: Connection closed");
    std::string const line = "[RPC] No reply to 1000 requests, closing the link";
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(log.severityOf(line), 2);
}

// The 24 MiB message stays in flight while the peer does not read. The three previews go through
// enqueueLatest_, which keeps only the newest unsent one, so 1 and 2 are replaced by 3, and the
// ordinary message queued after them still goes out after it. The replacement is logged once,
// although it happened twice.
TEST_F(RpcConnectionBaseTest, OnlyTheLatestSnapshotWaitsUnsent) {
    peer.stopReading();
    connection->enqueue_(bulk("first", 24 << 20)); // in flight until the peer reads again
    for (int i = 1; i <= 3; ++i) {
        auto m = std::make_shared<RpcMessage>(std::nullopt, "preview");
        m->params.pack(i);
        connection->enqueueLatest_(m);
    }
    connection->enqueue_(request(std::nullopt, "last"));
    peer.resumeReading();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        auto r = peer.next(60s);
        ASSERT_TRUE(r);
        order.push_back(r->method == "preview" ? "preview " + r->params : r->method);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "preview \x03", "last"}));
    EXPECT_FALSE(peer.next(100ms));
    std::string const line = "[RPC] Server takes in less than the previews sent; an unsent one was replaced";
    EXPECT_EQ(log.count(line), 1);
    // Once the writer is idle, a snapshot goes out at once.
    auto again = std::make_shared<RpcMessage>(std::nullopt, "preview");
    again->params.pack(4);
    connection->enqueueLatest_(again);
    auto r = peer.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params, "\x04");
}
