/*
 * Tests RpcFrame's 4-byte header encoding, the check on a received header, and the write of a
 * whole frame over a connected socketpair. SocketPair closes each end that is not -1, readAll
 * reads until it has count bytes or hits end of file, and what returns the text of any exception
 * thrown.
 */
#include <rpc/RpcFrame.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

namespace {

struct SocketPair {
    int fds[2];
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        // An end that a test has closed itself is set to -1, so it is skipped here and not closed
        // twice.
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

// Stops early at end of file or on an error, so the caller checks the size it gets back.
std::string readAll(int fd, std::size_t count) {
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < count) {
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string what(std::function<void()> const& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(RpcFrame, HeaderBytesAndLimit) {
    struct Case {
        std::size_t length;
        std::array<unsigned char, 4> bytes;
    } const cases[] = {
        {47, {0x6D, 0x00, 0x2F, 0x00}},
        {33, {0x6D, 0x00, 0x21, 0x00}},
        {65000, {0x6D, 0x00, 0xE8, 0xFD}},
        {256, {0x6D, 0x00, 0x00, 0x01}},
    };
    // 65000 is 0xFDE8, which gives bytes E8 FD; 256 gives 00 01.
    for (auto const& c : cases)
        EXPECT_EQ(RpcFrame::header(c.length), c.bytes) << c.length;
    EXPECT_THROW(RpcFrame::header(65001), std::out_of_range);
    EXPECT_EQ(what([] { RpcFrame::header(65001); }), "RPC length is too large");
}

TEST(RpcFrame, ReceivedHeaderChecksUseEachSidesTexts) {
    unsigned char const good[] = {0x6D, 0xFF, 0xE8, 0xFD};
    // The caller passes in both error texts, so client and server can each report the wording they
    // use.
    EXPECT_EQ(RpcFrame::payloadLength(good, "magic", "large"), 65000u) << "byte 1 is not examined";
    unsigned char const zero[] = {0x6D, 0x00, 0x00, 0x00};
    EXPECT_EQ(RpcFrame::payloadLength(zero, "magic", "large"), 0u);

    unsigned char const badMagic[] = {0x6E, 0x00, 0x01, 0x00};
    unsigned char const tooLarge[] = {0x6D, 0x00, 0xE9, 0xFD};
    EXPECT_THROW(RpcFrame::payloadLength(badMagic, "a", "b"), std::runtime_error);
    EXPECT_THROW(RpcFrame::payloadLength(tooLarge, "a", "b"), std::out_of_range);
    EXPECT_EQ(what([&] { RpcFrame::payloadLength(badMagic, "RPC invalid magic header", "x"); }),
              "RPC invalid magic header");
    EXPECT_EQ(what([&] { RpcFrame::payloadLength(tooLarge, "x", "RPC response is too large!"); }),
              "RPC response is too large!");
}

TEST(RpcFrame, WriteSendsHeaderAndPayloadCompletely) {
    SocketPair pair;
    std::string const payload(65000, 'p');
    std::string received;
    // The payload exceeds what the socket takes at once: the writer must wait and go on.
    std::thread reader([&] { received = readAll(pair.fds[1], 4 + payload.size()); });
    RpcFrame::write(pair.fds[0], payload.data(), payload.size());
    reader.join();
    ASSERT_EQ(received.size(), 65004u);
    EXPECT_EQ(received.substr(0, 4), std::string("\x6D\x00\xE8\xFD", 4));
    EXPECT_EQ(received.substr(4), payload);

    std::string const tooLong(65001, 'p');
    EXPECT_EQ(what([&] { RpcFrame::write(pair.fds[0], tooLong.data(), tooLong.size()); }),
              "RPC length is too large");
    char probe;
    // An empty socket makes the non-blocking recv return -1, which shows that the length check
    // throws before any byte is written.
    EXPECT_EQ(::recv(pair.fds[1], &probe, 1, MSG_DONTWAIT), -1) << "nothing may be written";
}

TEST(RpcFrame, WriteToAGonePeerFails) {
    SocketPair pair;
    ::close(pair.fds[1]);
    // Marked -1 so that the SocketPair destructor does not close it again.
    pair.fds[1] = -1;
    // A gone peer is EPIPE, not a signal that kills the process.
    EXPECT_EQ(what([&] { RpcFrame::write(pair.fds[0], "{}", 2); }), "send: Broken pipe");
}
