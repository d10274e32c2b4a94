#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The local-socket frame: 'm', a reserved byte, a 16-bit little-endian
// payload length, then that many bytes of compact JSON text.
namespace RpcFrame {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxPayload = 65000;
constexpr unsigned char kMagic = 0x6D;

// Header bytes for a payload of `length` bytes.
// Throws std::out_of_range "RPC length is too large" above kMaxPayload.
std::array<unsigned char, kHeaderSize> header(std::size_t length);

// Checks a received header and returns its payload length. Each side has
// its own texts: a wrong first byte throws std::runtime_error(badMagic), a
// length above kMaxPayload std::out_of_range(tooLarge). Byte 1 is ignored.
std::size_t payloadLength(unsigned char const* header, char const* badMagic, char const* tooLarge);

// Writes header and payload with one gather write (MSG_NOSIGNAL), waiting
// while the socket would block, until every byte is taken: for the client,
// which blocks by design. Throws std::out_of_range (too long; nothing
// written) or boost::system::system_error "send: <why>".
void write(int fd, char const* payload, std::size_t length);

} // namespace RpcFrame
