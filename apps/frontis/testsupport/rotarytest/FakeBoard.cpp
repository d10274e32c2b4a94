/*
 * Plays the board over a raw-mode pseudo-terminal. start() launches a reader thread (run_) that
 * collects the host's bytes, counts "ver" lines and sends replies. When streamUntil gave bytes, it
 * also launches a streamer thread (stream_) that keeps sending them until the chosen version
 * request. mutex_ guards the received text and the count, and changed_ is signalled after each
 * read, while writeMutex_ serialises every write to the master. hangUp stops the reader, then the
 * streamer, then closes the master.
 */
#include <rotarytest/FakeBoard.h>

#include <testkit/Eventually.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rotarytest {

FakeBoard::FakeBoard() {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    // Raw from the start, so nothing the test writes is echoed back.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
}

FakeBoard::~FakeBoard() {
    // hangUp closes the master, and the slave closes after it.
    hangUp();
    ::close(slave_);
}

void FakeBoard::streamUntil(std::string bytes, int request) {
    streamBytes_ = std::move(bytes);
    streamUntil_ = request;
}

void FakeBoard::start() {
    if (!streamBytes_.empty())
        streamer_ = std::thread([this] { stream_(); });
    reader_ = std::thread([this] { run_(); });
}

void FakeBoard::send(std::string const& bytes) {
    // Reader replies and streamed bytes are each written whole, never interleaved, and short
    // writes are resumed.
    std::lock_guard<std::mutex> lock(writeMutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("write to the pty failed");
        done += std::size_t(n);
    }
}

bool FakeBoard::waitUntilRead() {
    return testkit::eventually([this] {
        int pending = 0;
        // FIONREAD on the slave gives what the host still has to read.
        return ioctl(slave_, FIONREAD, &pending) == 0 && pending == 0;
    });
}

std::string FakeBoard::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int FakeBoard::versionRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return versionRequests_;
}

bool FakeBoard::waitForVersionRequests(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return versionRequests_ >= n; });
}

void FakeBoard::hangUp() {
    stop_ = true;
    // The reader is joined before the master closes so it never polls a closed descriptor. master_
    // = -1 makes a second call, such as the destructor's, skip the close.
    if (reader_.joinable())
        reader_.join();
    stopStream_();
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

int FakeBoard::openDescriptors() const {
    int n = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor that vanishes while being listed gives an error and no match.
        if (std::filesystem::read_symlink(entry.path(), ec) == path_)
            ++n;
    }
    return n;
}

void FakeBoard::run_() {
    std::string pending;
    bool opened = false;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 10 ms poll bound keeps stop_ checked while the host is silent.
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[256];
        ssize_t const n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        pending.append(buffer, std::size_t(n));
        std::vector<std::string> replies;
        bool endStream = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, std::size_t(n));
            // Lines end at '\r' and may span reads; only an exact "ver" and the first empty line
            // get answers.
            for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos; pending.erase(0, cr + 1)) {
                if (pending.compare(0, cr, "ver") == 0) {
                    // Checked before the count rises: with streamUntil_ 2, the third "ver" stops
                    // the stream before its reply goes out, and -1 never matches.
                    endStream = endStream || versionRequests_ == streamUntil_;
                    if (versionReply)
                        replies.push_back(versionReply(versionRequests_));
                    ++versionRequests_;
                } else if (cr == 0 && !opened) {
                    opened = true;
                    replies.push_back(openingReply);
                }
            }
        }
        changed_.notify_all();
        if (endStream)
            stopStream_();
        // Replies go out after mutex_ is released and after the stream has stopped.
        for (auto const& reply : replies)
            send(reply);
    }
}

void FakeBoard::stream_() {
    // Sleeps this short need the thread's timer slack cut to match.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    for (int i = 0; !streamStop_; ++i) {
        // A full line would block the write, and nobody may read any more.
        int pending = 0;
        if (ioctl(slave_, FIONREAD, &pending) == 0 && pending < 1024)
            send(streamBytes_);
        // Sleeps 30, 40 and 50 us in turn.
        std::this_thread::sleep_for(std::chrono::microseconds(30 + i % 3 * 10));
    }
}

// On the board's thread, or once it has ended.
void FakeBoard::stopStream_() {
    streamStop_ = true;
    if (streamer_.joinable())
        streamer_.join();
}

} // namespace rotarytest
