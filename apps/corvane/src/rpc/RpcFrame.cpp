/*
 * Builds and checks the four-byte frame header and writes whole frames to a descriptor. header and
 * payloadLength mirror each other: the length goes out low byte first in bytes 2 and 3, comes back
 * the same way, and is capped at kMaxPayload both times. write sends header and payload as a
 * two-part gather write, retrying after partial sends and polling whenever the socket is full.
 */
#include <rpc/RpcFrame.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <stdexcept>

#include <boost/system/system_error.hpp>

namespace RpcFrame {
namespace {

[[noreturn]] void sendFailed(int error) {
    throw boost::system::system_error(error, boost::system::system_category(), "send");
}

} // namespace

std::array<unsigned char, kHeaderSize> header(std::size_t length) {
    if (length > kMaxPayload)
        throw std::out_of_range("RPC length is too large");
    // For example, 300 gives {0x6D, 0x00, 0x2C, 0x01}.
    return {kMagic, 0x00, static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8)};
}

std::size_t payloadLength(unsigned char const* header, char const* badMagic, char const* tooLarge) {
    if (header[0] != kMagic)
        throw std::runtime_error(badMagic);
    // Two bytes can encode up to 65535, so lengths from 65001 to 65535 are rejected by the cap.
    std::size_t const length = header[2] | (static_cast<std::size_t>(header[3]) << 8);
    if (length > kMaxPayload)
        throw std::out_of_range(tooLarge);
    return length;
}

void write(int fd, char const* payload, std::size_t length) {
    auto head = header(length);
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(payload), length}};
    iovec* next = parts;
    // The number of iovec parts not yet fully sent.
    int left = 2;
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(left);
        // Non-blocking whatever the socket's mode, so the wait below is ours.
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                sendFailed(errno);
            pollfd writable{fd, POLLOUT, 0};
            // With no timeout, poll blocks until the socket is writable; EINTR simply leads back
            // to the send.
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR)
                sendFailed(errno);
            continue;
        }
        auto done = static_cast<std::size_t>(sent);
        // This skips every part already sent. For example, 10 bytes sent against the 4-byte header
        // leaves done at 6 in the payload, and the payload part is then shifted by 6.
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
}

} // namespace RpcFrame
