/*
 * Checks the bytes an RpcMessage puts on the wire: the frame header, then a head buffer holding
 * the JSON-RPC envelope up to and including the params key, then a params buffer that callers fill
 * through the params packer. It also pins ids and string or binary prefixes to their smallest
 * MessagePack forms.
 */
#include <rpc/RpcMessage.h>

#include <gtest/gtest.h>

#include <string>

#include <rpc/MsgPackObject.h>

namespace {

// Joins the three buffers in the order they are sent, so a test can compare one whole frame.
std::string frame(RpcMessage const& m) {
    std::string s(m.header().begin(), m.header().end());
    s.append(static_cast<char const*>(m.headBytes().data()), m.headBytes().size());
    s.append(static_cast<char const*>(m.paramsBytes().data()), m.paramsBytes().size());
    return s;
}

} // namespace

TEST(RpcMessage, StateRequestBytes) {
    RpcMessage m(1, "state");
    m.head.pack_map(0); // the handshake writes its {} through the head packer
    std::string const body = "\x84\xA7jsonrpc\xA3"
                             "2.0\xA6method\xA5state\xA2id\x01\xA6params\x80";
    EXPECT_EQ(body.size(), 38u);
    // The header is the byte 0x01 followed by the body length; 38 is below 0x80, so the length
    // takes the single byte 0x26.
    EXPECT_EQ(frame(m), std::string("\x01\x26") + body);
}

TEST(RpcMessage, NotificationHasNoId) {
    RpcMessage m(std::nullopt, "preview");
    m.params.pack_nil();
    std::string const f = frame(m);
    // Without an id the envelope map counts three entries, not four, and its first byte sits right
    // after the two header bytes.
    EXPECT_EQ(uint8_t(f[2]), 0x83);
    auto o = MsgPackObject::unpack(f.data() + 2, f.size() - 2);
    EXPECT_FALSE(o.find("id"));
    EXPECT_EQ(o.stringAt("method"), "preview");
}

TEST(RpcMessage, IdsInTheirSmallestForm) {
    struct Case {
        int32_t id;
        std::string bytes;
    } const cases[] = {
        {0, std::string(1, '\x00')},
        {127, "\x7F"},
        {128, "\xCC\x80"},
        {255, "\xCC\xFF"},
        {256, std::string("\xCD\x01\x00", 3)},
        {99999, std::string("\xCE\x00\x01\x86\x9F", 5)},
        {-1, "\xFF"},
        {-32, "\xE0"},
        {-33, "\xD0\xDF"},
        {-129, "\xD1\xFF\x7F"},
    };
    for (auto const& c : cases) {
        RpcMessage m(c.id, "x");
        std::string const head(static_cast<char const*>(m.headBytes().data()), m.headBytes().size());
        std::string const expected = "\xA2id" + c.bytes + "\xA6params";
        // Only the tail of the head is compared: the id bytes lie between the id key and the
        // params key that ends the head.
        EXPECT_EQ(head.substr(head.size() - expected.size()), expected) << c.id;
    }
}

TEST(RpcMessage, StringAndBinaryHeaders) {
    struct Case {
        std::size_t size;
        std::string strHead, binHead;
    } const cases[] = {
        {31, "\xBF", std::string("\xC4\x1F")},
        {32, "\xD9\x20", "\xC4\x20"},
        {300, std::string("\xDA\x01\x2C"), std::string("\xC5\x01\x2C")},
        {70000, std::string("\xDB\x00\x01\x11\x70", 5), std::string("\xC6\x00\x01\x11\x70", 5)},
    };
    for (auto const& c : cases) {
        std::string const payload(c.size, 'a');
        for (bool bin : {false, true}) {
            msgpack::sbuffer buf;
            RpcMessage::Packer p(buf);
            if (bin)
                RpcMessage::packBinary(p, payload.data(), payload.size());
            else
                RpcMessage::packString(p, payload);
            std::string const& head = bin ? c.binHead : c.strHead;
            // The size check shows that the whole payload follows the prefix, so only the prefix
            // bytes need comparing.
            ASSERT_EQ(buf.size(), head.size() + c.size);
            EXPECT_EQ(std::string(buf.data(), head.size()), head) << c.size << " bin " << bin;
        }
    }
}
