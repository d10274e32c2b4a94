// A local-socket peer that speaks raw bytes, and the frames it sends.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace rpctest {

// The socket address of a local path (at most 107 bytes).
sockaddr_un localAddress(std::string const& path);

// Header plus payload, as a sender writes them.
std::string frame(std::string const& payload);
// A header with any bytes (for malformed cases).
std::string header(unsigned char magic, unsigned char reserved, std::size_t length);

// How long a peer waits for bytes: generous, CI may be slow under sanitizers.
constexpr int kWaitMs = 20000;

// A blocking local-socket peer that speaks raw bytes.
class RawPeer {
public:
    explicit RawPeer(std::string const& path);
    ~RawPeer();
    void send(std::string const& bytes);
    // Next frame's payload; fails the test when it has not come within
    // `waitMs`, on close or on a bad header.
    std::string readPayload(int waitMs = kWaitMs);
    // True when the other side closed (EOF or reset) before any more bytes came.
    bool closedByPeer();
    // True when no byte arrives within a short while.
    bool quiet();
    void shutdownWrite();
    // Waits until the server has read every byte sent so far; false when it
    // has not within kWaitMs.
    bool taken();
    int fd() const { return fd_; }

private:
    bool readExactly_(char* out, std::size_t count, int waitMs);
    int fd_;
};

} // namespace rpctest
