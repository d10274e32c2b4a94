/*
 * Tests RpcController against a ScriptedPeer on top of a property store fixture. It covers
 * endpointFor's parsing of server texts, the handshake that asks for the state (and, for one
 * product, the version), and the merging of their replies and of pushed updates into the store. It
 * also covers server-sent methods, reconnection after a loss or a refused message, set requests
 * built from store flushes, preview sending and replacement, and the wrap of request ids. TearDown
 * drops each test's controller before the store fixture is torn down.
 */
#include <rpc/RpcController.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>

#include <properties/ThreadPool.h>
#include <proptest/PropertyPath.h>
#include <proptest/StoreTest.h>
#include <proptest/WaitForFlush.h>
#include <rpc/buildSetMessage.h>
#include <rpctest/ScriptedPeer.h>
#include <rpctest/dropController.h>
#include <testkit/Eventually.h>
#include <zarn/test/LogCapture.h>

using namespace std::chrono_literals;
using rpctest::packed;
using rpctest::Packer;
using rpctest::ScriptedPeer;
using rpctest::str;
using testkit::eventually;

namespace {

// A pointer to bytes the test owns, plus their count, handed to sendPreview as the image.
struct FakeImage {
    unsigned char* data;
    unsigned long size;
};

// {a: {a: ... {a: 1}}}, `depth` maps deep: three bytes a level.
std::string deepMap(int depth) {
    return packed([&](Packer& p) {
        for (int i = 0; i < depth; ++i) {
            p.pack_map(1);
            p.pack("a");
        }
        p.pack(1);
    });
}

// "a/a/.../a", `depth` names.
std::string deepPath(int depth) {
    std::string path = "a";
    for (int i = 1; i < depth; ++i)
        path += "/a";
    return path;
}

class RpcControllerTest : public proptest::StoreTest {
protected:
    // The controller is dropped first, so it is gone before StoreTest tears the store down.
    void TearDown() override {
        rpctest::dropController(controller);
        StoreTest::TearDown();
    }

    void start(std::string const& product) {
        controller = RpcController::start(store, product, peer.server());
    }
    bool connected() {
        // True once a connection exists and its connected flag is set. The flag stays false while
        // the state reply is outstanding, as UpdatesBeforeTheStateReplyAreMergedFirst checks.
        return eventually([&] {
            auto c = controller->connection();
            return c && c->connected.load();
        });
    }
    // "<missing>" for no node and "<empty>" for a node without a value keep those two cases apart
    // in comparisons.
    std::string value(std::string const& path) {
        IntrusivePtr<Property> const n = proptest::findNode(store->root, path);
        if (!n)
            return "<missing>";
        auto v = n->value();
        return v ? v->toString() : "<empty>";
    }

    zarn::test::LogCapture log;
    ScriptedPeer peer;
    std::shared_ptr<RpcController> controller;
};

} // namespace

TEST(RpcControllerEndpoint, ServerTexts) {
    struct Case {
        char const* server;
        char const* address;
        uint16_t port;
    } const cases[] = {
        {"", "127.0.0.1", 56004},
        {"10.0.0.5", "10.0.0.5", 56004},
        {"10.0.0.5:1234", "10.0.0.5", 1234},
        {":1234", "127.0.0.1", 1234},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"127.0.0.1:00080", "127.0.0.1", 80}, // still a decimal number
    };
    for (auto const& c : cases) {
        auto e = RpcController::endpointFor(c.server);
        EXPECT_EQ(e.address().to_string(), c.address) << c.server;
        EXPECT_EQ(e.port(), c.port) << c.server;
    }
    // Each of these would once have reached some other port, or a host cut
    // at the first ':'; now each ends the start as a bad host does.
    char const* const bad[] = {
        "127.0.0.1:99999",
        "127.0.0.1:70000",
        "127.0.0.1:65536",
        "127.0.0.1:0",
        "127.0.0.1:abc",
        "127.0.0.1:",
        ":",
        ":0",
        "127.0.0.1:+1",
        "127.0.0.1: 1",
        "127.0.0.1:1 ",
        "127.0.0.1:-1",
        "127.0.0.1:1x",
        "127.0.0.1:0x10",
        "127.0.0.1:1:2",
        "127.0.0.1:99999999999999999999999",
        "[::1]:56004",
        "[::1]",
        "::1",
        "fe80::1",
        "localhost",
        "localhost:56004",
        "1.2.3",
        "256.1.1.1",
    };
    // Every refusal is a std::system_error with EINVAL. The list covers ports out of range or
    // zero, signs, spaces, hex, extra colons, IPv6 forms, host names, and incomplete or
    // out-of-range IPv4 text.
    for (char const* server : bad) {
        try {
            RpcController::endpointFor(server);
            ADD_FAILURE() << server;
        } catch (std::system_error const& e) {
            EXPECT_EQ(e.code().value(), EINVAL) << server;
            EXPECT_STREQ(e.what(), "Invalid argument") << server;
        }
    }
}

// start throws the same EINVAL error before any connect attempt, so the peer sees no connection
// and no connect failure is logged.
TEST_F(RpcControllerTest, InvalidServerFailsStartWithoutAttempt) {
    // The second text is the peer's own address with a letter after its port.
    for (std::string const& server : {std::string("localhost:1"), peer.server() + "x"}) {
        SCOPED_TRACE(server);
        try {
            RpcController::start(store, "", server);
            ADD_FAILURE();
        } catch (std::system_error const& e) {
            EXPECT_STREQ(e.what(), "Invalid argument");
        }
    }
    // The old reading took the peer's own port from the second text.
    EXPECT_FALSE(peer.waitConnections(1, 200ms));
    for (auto const& l : log.lines())
        EXPECT_EQ(l.text.find("Failed to connect"), std::string::npos) << l.text;
}

// For these products the handshake is one state request with id 1 and an empty map as params. Its
// reply merges into the store and previews are enabled, with no version request. The second name
// only begins with the name that does ask for a version, and does not count. Dropping the
// controller at the end of each pass lets the next start make a new connection.
TEST_F(RpcControllerTest, HandshakeForOtherProducts) {
    for (char const* product : {"", "vantisX", "other"}) {
        SCOPED_TRACE(product);
        peer.answer("state", ScriptedPeer::Answer::Reply, packed([](Packer& p) {
                        p.pack_map(1);
                        p.pack("dev");
                        p.pack_map(1);
                        p.pack("x");
                        p.pack(1);
                    }));
        int const before = peer.connections();
        start(product);
        ASSERT_TRUE(peer.waitConnections(before + 1));
        auto state = peer.next();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->method, "state");
        EXPECT_EQ(state->id, 1);
        EXPECT_EQ(state->params, "\x80");
        ASSERT_TRUE(connected());
        EXPECT_TRUE(controller->connection()->previewsEnabled);
        EXPECT_EQ(value("dev/x"), "1");
        EXPECT_FALSE(peer.next(100ms)); // no "version"
        rpctest::dropController(controller);
    }
}

// For this product name, given in mixed case, the version request with id 2 goes out only after
// the state reply. Its reply merges under "version", previews stay disabled, and sendPreview sends
// nothing.
TEST_F(RpcControllerTest, HandshakeForVantisAsksForTheVersionAfterTheState) {
    peer.answer("state", ScriptedPeer::Answer::Silent);
    peer.answer("version", ScriptedPeer::Answer::Reply, packed([](Packer& p) {
                    p.pack_map(1);
                    p.pack("fw");
                    p.pack("1.2");
                }));
    start("VanTis");
    auto state = peer.next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->method, "state");
    EXPECT_FALSE(peer.next(100ms)); // "version" waits for the state reply
    peer.reply(1, "\x80");
    auto version = peer.next();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->method, "version");
    EXPECT_EQ(version->id, 2);
    ASSERT_TRUE(connected());
    EXPECT_EQ(value("version/fw"), "1.2");
    EXPECT_FALSE(controller->connection()->previewsEnabled);
    unsigned char bytes[4] = {1, 2, 3, 4};
    controller->sendPreview("preview", std::make_shared<FakeImage>(FakeImage{bytes, 4}));
    EXPECT_FALSE(peer.next(100ms));
}

// An update pushed while the state request waits is merged at once, even though connected stays
// false. The later state reply then overwrites a/b and leaves a/c, which it does not mention.
TEST_F(RpcControllerTest, UpdatesBeforeTheStateReplyAreMergedFirst) {
    peer.answer("state", ScriptedPeer::Answer::Silent);
    start("");
    ASSERT_TRUE(peer.nextOf("state"));
    peer.push("update", packed([](Packer& p) {
                  p.pack_map(1);
                  p.pack("a");
                  p.pack_map(2);
                  p.pack("b");
                  p.pack(5);
                  p.pack("c");
                  p.pack(6);
              }));
    ASSERT_TRUE(eventually([&] { return value("a/b") == "5"; }));
    EXPECT_FALSE(controller->connection()->connected);
    peer.reply(1, packed([](Packer& p) {
                   p.pack_map(1);
                   p.pack("a");
                   p.pack_map(1);
                   p.pack("b");
                   p.pack(7);
               }));
    ASSERT_TRUE(connected());
    EXPECT_EQ(value("a/b"), "7");
    EXPECT_EQ(value("a/c"), "6");
}

// update without params and an unknown method are logged as unsupported at severity 4, and update
// with array params fails the map check. preview from the server is accepted silently.
// factoryDefaults, sent here with id 12, logs at severity 3 and sets factoryDefaultsRequested.
TEST_F(RpcControllerTest, ServerMethods) {
    start("");
    ASSERT_TRUE(connected());
    peer.push("update", std::nullopt);
    EXPECT_TRUE(log.waitFor("[RPC] Unsupported method 'update'"));
    peer.push("bogus", std::string("\x80"));
    EXPECT_TRUE(log.waitFor("[RPC] Unsupported method 'bogus'"));
    peer.push("update", std::string("\x90")); // params that are no map
    EXPECT_TRUE(log.waitFor("[RPC] Object is not a map"));
    auto const before = log.lines().size();
    peer.push("preview", std::string("\x80"));
    peer.push("factoryDefaults", std::string("\x80"), 12);
    EXPECT_TRUE(log.waitFor("[RPC] onFactoryDefaults"));
    EXPECT_EQ(log.severityOf("[RPC] onFactoryDefaults"), 3);
    EXPECT_TRUE(eventually([&] { return controller->factoryDefaultsRequested.load(); }));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1); // "preview" logs nothing
    EXPECT_EQ(log.severityOf("[RPC] Unsupported method 'update'"), 4);
}

// After the peer closes, the loss is logged and the controller reconnects no sooner than about 900
// ms later. The new connection repeats the state request and logs the connected line again.
TEST_F(RpcControllerTest, LossAndReconnection) {
    start("");
    ASSERT_TRUE(connected());
    EXPECT_EQ(log.count("[RPC] Connected to server (127.0.0.1)"), 1);
    ASSERT_TRUE(peer.nextOf("state"));
    auto const lostAt = std::chrono::steady_clock::now();
    peer.closeConnection();
    EXPECT_TRUE(log.waitFor("[RPC] Lost connection to server"));
    ASSERT_TRUE(peer.waitConnections(2));
    EXPECT_GE(std::chrono::steady_clock::now() - lostAt, 900ms);
    auto again = peer.nextOf("state");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connection, 2);
    ASSERT_TRUE(connected());
    EXPECT_TRUE(log.waitFor("[RPC] Connected to server (127.0.0.1)", 2));
}

// A 260-level state reply exceeds the nesting bound. The handshake ends with Connection closed,
// logged as a failure to connect, and is retried on a new connection.
TEST_F(RpcControllerTest, DeepStateIsRefusedAndTheAttemptRepeated) {
    peer.answer("state", ScriptedPeer::Answer::Reply, deepMap(260)); // 780 bytes
    start("");
    ASSERT_TRUE(log.waitFor("[RPC] Exception (depth size overflow)"));
    EXPECT_EQ(log.severityOf("[RPC] Exception (depth size overflow)"), 2);
    EXPECT_TRUE(log.waitFor("[RPC] Failed to connect to " + peer.server() + " - Connection closed"));
    ASSERT_TRUE(peer.waitConnections(2));
    // With the reply's own map and its result, 62 more levels make the bound:
    // merged whole in the handshake's coroutine.
    peer.answer("state", ScriptedPeer::Answer::Reply, deepMap(62));
    ASSERT_TRUE(connected());
    EXPECT_EQ(value(deepPath(62)), "1");
}

// Updates nested far past the bound each close the link; the loss is logged, the controller
// reconnects, and nothing is merged. Both log counts grow with each pass, so the waits ask for
// running totals.
TEST_F(RpcControllerTest, DeepUpdateIsRefusedAndTheLinkReconnects) {
    start("");
    ASSERT_TRUE(connected());
    int lost = 0;
    for (int depth : {20000, 100000}) { // 60 KB and 300 KB
        SCOPED_TRACE(depth);
        peer.push("update", deepMap(depth));
        EXPECT_TRUE(log.waitFor("[RPC] Exception (depth size overflow)", lost + 1));
        EXPECT_TRUE(log.waitFor("[RPC] Lost connection to server", ++lost));
        ASSERT_TRUE(peer.waitConnections(lost + 1));
        ASSERT_TRUE(connected());
        EXPECT_EQ(value("a"), "<missing>");
    }
}

// A 24 MiB set fills the socket while the peer does not read, and of the three previews queued
// behind it only the newest is sent once reading resumes. Worked: the params are a one-pair map
// (0x81), the 7-letter key "preview" in 8 bytes, and a bin8 of length 1 holding 3, 12 bytes in
// all.
TEST_F(RpcControllerTest, PreviewsWaitingForAStalledServerAreReplaced) {
    start("");
    ASSERT_TRUE(connected());
    ASSERT_TRUE(peer.nextOf("state"));
    peer.stopReading();
    auto big = std::make_shared<RpcMessage>(controller->takeRequestId(), "set");
    std::string const bytes(24 << 20, 'x'); // more than the sockets buffer
    big->params.pack_map(1);
    RpcMessage::packString(big->params, "blob");
    RpcMessage::packString(big->params, bytes);
    controller->sendMessage(big);
    std::vector<unsigned char> images[3] = {{1}, {2}, {3}};
    for (auto& image : images)
        controller->sendPreview("preview",
                                std::make_shared<FakeImage>(FakeImage{image.data(), image.size()}));
    peer.resumeReading();
    auto set = peer.next(60s);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->method, "set");
    auto preview = peer.next();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->params, std::string("\x81\xA7preview\xC4\x01\x03", 12));
    EXPECT_FALSE(peer.next(100ms));
}

// A state error reply logs the failure at severity 4 and the controller retries. Since the link
// never counted as connected, no Lost connection line appears.
TEST_F(RpcControllerTest, FailedHandshakeRetriesWithoutLostLine) {
    peer.answer("state", ScriptedPeer::Answer::Error, "not ready");
    start("");
    std::string const line = "[RPC] Failed to connect to " + peer.server() + " - not ready";
    ASSERT_TRUE(log.waitFor(line));
    EXPECT_EQ(log.severityOf(line), 4);
    peer.answer("state", ScriptedPeer::Answer::Reply);
    ASSERT_TRUE(peer.waitConnections(2));
    ASSERT_TRUE(connected());
    EXPECT_EQ(log.count("[RPC] Lost connection to server"), 0);
}

// Binds an ephemeral port and releases it, so nothing listens there. The connect failure is logged
// with the system error, and no loss is logged since no link was ever made.
TEST_F(RpcControllerTest, NoServerListening) {
    uint16_t port;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = a.local_endpoint().port();
    }
    std::string const server = "127.0.0.1:" + std::to_string(port);
    controller = RpcController::start(store, "", server);
    EXPECT_TRUE(log.waitFor("[RPC] Failed to connect to " + server + " - system:111"));
    EXPECT_EQ(log.count("[RPC] Lost connection to server"), 0);
}

// The creation of sys/net/dhcp is flushed before the callback is installed, so only the user's
// later change becomes a set request. That request is the nested map sys/net/dhcp true, carrying
// the first free request id.
TEST_F(RpcControllerTest, SetRequestsAndTheirReplies) {
    start("");
    ASSERT_TRUE(connected());
    ASSERT_TRUE(peer.nextOf("state"));
    auto dhcp = store->root->getOrCreateChild("sys", {})->getOrCreateChild("net", {})->getOrCreateChild(
        "dhcp", makePropertyData(false));
    ASSERT_TRUE(proptest::waitForFlush(*store));
    store->flushCallback = [c = controller.get()](PropertyStoreDirtyNode const& root) {
        if (auto m = buildSetMessage("set", c->takeRequestId(), root, ChangeOrigin::program))
            c->sendMessage(m);
    };
    dhcp->assign(makePropertyData(true), ChangeOrigin::user);
    auto set = peer.nextOf("set");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->id, RpcController::kFirstRequestId);
    EXPECT_EQ(set->params, "\x81\xA3sys\x81\xA3net\x81\xA4"
                           "dhcp\xC3");
    // The successful reply's result, true, appears in the log.
    EXPECT_TRUE(log.waitFor("=> true"));
    // Cleared so later store changes build no more messages.
    store->flushCallback = nullptr;

    // An error reply is logged at severity 2 with its message. A request still pending when the
    // connection closes is logged the same way, with Connection closed.
    peer.answer("set", ScriptedPeer::Answer::Error, "read-only");
    auto m = std::make_shared<RpcMessage>(controller->takeRequestId(), "set");
    m->params.pack_map(0);
    controller->sendMessage(m);
    EXPECT_TRUE(log.waitFor("Received error - read-only"));
    EXPECT_EQ(log.severityOf("Received error - read-only"), 2);

    peer.answer("set", ScriptedPeer::Answer::Silent);
    auto pending = std::make_shared<RpcMessage>(controller->takeRequestId(), "set");
    pending->params.pack_map(0);
    controller->sendMessage(pending);
    ASSERT_TRUE(peer.nextOf("set"));
    controller->connection()->close();
    EXPECT_TRUE(log.waitFor("Received error - Connection closed"));
}

// A preview sent while the state reply is outstanding is dropped. After the handshake, a preview
// goes out without an id and with a three-pair map as its body.
TEST_F(RpcControllerTest, PreviewsOnlyAfterTheHandshake) {
    peer.answer("state", ScriptedPeer::Answer::Silent);
    start("");
    ASSERT_TRUE(peer.nextOf("state"));
    std::vector<unsigned char> jpeg(300);
    for (std::size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<unsigned char>(i * 7);
    auto image = std::make_shared<FakeImage>(FakeImage{jpeg.data(), jpeg.size()});
    controller->sendPreview("preview", image); // before the state reply: dropped
    peer.reply(1, "\x80");
    ASSERT_TRUE(connected());
    controller->sendPreview("preview", image);
    auto preview = peer.next();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->method, "preview");
    EXPECT_FALSE(preview->id);
    EXPECT_EQ(uint8_t(preview->body[0]), 0x83);
    // Worked: 300 bytes fit in a bin16, written as header 0xC5 followed by the length 0x012C.
    EXPECT_EQ(preview->params, "\x81\xA7preview\xC5\x01\x2C" + std::string(jpeg.begin(), jpeg.end()));

    std::vector<unsigned char> big(70000, 0xAB);
    controller->sendPreview("preview", std::make_shared<FakeImage>(FakeImage{big.data(), big.size()}));
    auto second = peer.next();
    ASSERT_TRUE(second);
    // 70000 bytes need a bin32 with a 5-byte header. Together with the 1-byte map header and the
    // 8-byte key, the params hold 14 bytes before the image.
    EXPECT_EQ(second->params.substr(0, 14), std::string("\x81\xA7preview\xC6\x00\x01\x11\x70", 14));
    EXPECT_EQ(second->params.size(), 14 + big.size());
}

// Ids 1 and 2 go to the state and version requests, so takeRequestId starts at 3. After
// kLastRequestId, which this loop shows to be 99999, it wraps back to 3 rather than 1.
TEST_F(RpcControllerTest, RequestIdsSkipTheHandshakeIds) {
    start("");
    EXPECT_EQ(controller->takeRequestId(), 3);
    EXPECT_EQ(controller->takeRequestId(), 4);
    int id = 0;
    for (int i = 5; i <= RpcController::kLastRequestId; ++i)
        id = controller->takeRequestId();
    EXPECT_EQ(id, 99999);
    EXPECT_EQ(controller->takeRequestId(), 3);
}

TEST_F(RpcControllerTest, LargeDeepStateMergesInTheHandshakeCoroutine) {
    // 10,000 values spread over a chain of 32 nested maps, with mixed types.
    std::string const state = packed([](Packer& p) {
        std::function<void(int)> level = [&](int depth) {
            // Worked: levels 0 to 30 hold 312 values each, 9672 in all, so level 31 holds 10000 -
            // 9672 = 328, p0 to p327. Every level but the last adds one more key, n<depth + 1>,
            // for the next map.
            int const values = depth == 31 ? 10000 - 31 * 312 : 312;
            p.pack_map(values + (depth < 31 ? 1 : 0));
            for (int i = 0; i < values; ++i) {
                p.pack("p" + std::to_string(i));
                // The value type cycles with i % 4: int, double, bool, string.
                switch (i % 4) {
                case 0:
                    p.pack(i);
                    break;
                case 1:
                    p.pack_double(i + 0.5);
                    break;
                case 2:
                    p.pack(i % 8 == 2);
                    break;
                default:
                    p.pack("text " + std::to_string(i));
                    break;
                }
            }
            if (depth < 31) {
                p.pack("n" + std::to_string(depth + 1));
                level(depth + 1);
            }
        };
        level(0);
    });
    peer.answer("state", ScriptedPeer::Answer::Reply, state);
    start("");
    ASSERT_TRUE(connected());
    std::string path;
    for (int d = 1; d <= 31; ++d)
        path += (d > 1 ? "/n" : "n") + std::to_string(d);
    // Worked: p327 on the deepest level has 327 % 4 = 3, so it is a string. p1 at the root has
    // remainder 1, so it is the double 1.5.
    EXPECT_EQ(value(path + "/p0"), "0");
    EXPECT_EQ(value(path + "/p327"), "text 327");
    EXPECT_EQ(value("p1"), "1.500000");
}
