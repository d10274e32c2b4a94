/*
 * A raw client for a framed Unix stream socket. It connects, writes bytes in full, and reads
 * replies framed by a 4-byte header: a magic byte, a reserved byte and a 16-bit little-endian
 * length. It also probes the socket's state: whether the peer closed it, stayed silent, or read
 * everything sent. Reads go through readExactly_, which holds one deadline across partial reads.
 */
#include <rpctest/RawPeer.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace rpctest {

sockaddr_un localAddress(std::string const& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and at most sizeof sun_path - 1 bytes are copied, so the path stays
    // NUL-terminated and a longer one is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Only the low 16 bits of length are kept, low byte first: 300 (0x012C) gives bytes 0x2C then
// 0x01, and 65536 gives 0.
std::string header(unsigned char magic, unsigned char reserved, std::size_t length) {
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>(magic);
    bytes[1] = static_cast<char>(reserved);
    bytes[2] = static_cast<char>(length & 0xFF);
    bytes[3] = static_cast<char>((length >> 8) & 0xFF);
    return bytes;
}

std::string frame(std::string const& payload) {
    // This uses the same magic and zero reserved byte that readPayload checks as 'm' and '\0'.
    return header(0x6D, 0, payload.size()) + payload;
}

// SOCK_CLOEXEC keeps the descriptor out of processes spawned by the test.
RawPeer::RawPeer(std::string const& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = localAddress(path);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("RawPeer connect failed: " + std::string(std::strerror(errno)));
}

RawPeer::~RawPeer() {
    ::close(fd_);
}

void RawPeer::send(std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error and so an exception,
        // instead of SIGPIPE. Partial writes continue from done.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("RawPeer send failed: " + std::string(std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
}

// Returns false when the shared deadline passes, when poll times out or fails, or on end of stream
// or a recv error. Only an interrupted recv is retried, and a count of 0 returns true at once.
bool RawPeer::readExactly_(char* out, std::size_t count, int waitMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::size_t done = 0;
    while (done < count) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd readable{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t n = ::recv(fd_, out + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The header and the payload share one deadline of waitMs. Failures are recorded as non-fatal
// gtest failures, and the marker strings "(none)" and "(short)" are returned.
std::string RawPeer::readPayload(int waitMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char head[4];
    if (!readExactly_(head, 4, waitMs)) {
        ADD_FAILURE() << "no response header";
        return "(none)";
    }
    EXPECT_EQ(head[0], 'm');
    EXPECT_EQ(head[1], '\0');
    std::size_t const length =
        static_cast<unsigned char>(head[2]) | (static_cast<unsigned char>(head[3]) << 8);
    std::string payload(length, '\0');
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Time left is clamped at 0; a zero-length payload still succeeds because readExactly_ has
    // nothing to read.
    if (!readExactly_(&payload[0], length, static_cast<int>(std::max<std::int64_t>(left.count(), 0)))) {
        ADD_FAILURE() << "short response payload";
        return "(short)";
    }
    return payload;
}

// Waits up to kWaitMs for readability. Only end of stream or a recv error gives true; a data byte
// gives false and is consumed.
bool RawPeer::closedByPeer() {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, kWaitMs) <= 0)
        return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
}

bool RawPeer::quiet() {
    pollfd readable{fd_, POLLIN, 0};
    // True only when nothing becomes readable within 150 ms; a poll error counts as not quiet.
    return ::poll(&readable, 1, 150) == 0;
}

bool RawPeer::taken() {
    // SIOCOUTQ is polled every 2 ms until no sent byte is unread or kWaitMs has passed. An ioctl
    // failure gives false.
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // On a local socket the bytes count as the sender's until the receiver
    // has read them.
    for (int queued = 1; std::chrono::steady_clock::now() < end;) {
        if (::ioctl(fd_, SIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The peer sees end of stream, while this side can still read its replies.
void RawPeer::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

} // namespace rpctest
