#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rotarytest {

// The encoder board, played on the master side of a pseudo-terminal whose
// slave (path()) the code under test opens as its serial port. A thread
// collects what the host sends and answers each "ver\r" with versionReply(n)
// (n counts from 0) and the opening "\r" with openingReply. Methods may be
// called from the test thread while the board runs.
class FakeBoard {
public:
    std::function<std::string(int)> versionReply;
    std::string openingReply;

    // Throws std::runtime_error when no pseudo-terminal can be had.
    FakeBoard();
    ~FakeBoard();
    FakeBoard(FakeBoard const&) = delete;
    FakeBoard& operator=(FakeBoard const&) = delete;

    std::string const& path() const { return path_; }

    // From start() on, sends `bytes` every 30 to 50 us (while the host keeps
    // reading them) until version request number `request` (counted from 0)
    // comes in, before it is answered. Call before start().
    void streamUntil(std::string bytes, int request);

    // Starts answering; set the replies first.
    void start();

    void send(std::string const& bytes);

    // Until the host has read everything the board sent.
    bool waitUntilRead();

    // Everything the host has sent so far.
    std::string received() const;
    int versionRequests() const;
    bool waitForVersionRequests(int n);

    // The board goes away: the host's side of the line reaches its end.
    void hangUp();

    // Descriptors of this process open on the board's line, the test's own included.
    int openDescriptors() const;

private:
    void run_();
    void stream_();
    void stopStream_();

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::string streamBytes_;
    int streamUntil_ = -1;
    std::thread streamer_;
    std::atomic<bool> streamStop_{false};
    std::mutex writeMutex_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    int versionRequests_ = 0;
};

} // namespace rotarytest
