/*
 * Polls the descriptor with a zero timeout before each one-byte read, so next returns at once. A
 * failure other than an interruption closes the reader through close_, which logs the reason.
 */
#include <canvas/KeyReader.h>

#include <zarn/logger/logger>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

KeyReader::KeyReader(int fd) : fd_(fd) {}

void KeyReader::close_(char const* reason) {
    open_ = false;
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Canvas] No more debug keys: " << reason;
}

int KeyReader::next() {
    if (!open_)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    int const ready = ::poll(&p, 1, 0);
    // EINTR and EAGAIN leave the reader open, so the next call simply tries again.
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN)
            close_(std::strerror(errno));
        return -1;
    }
    if (ready == 0)
        return -1;
    if (p.revents & POLLNVAL) {
        close_("not an open descriptor");
        return -1;
    }
    // A hang-up with bytes left still delivers them; read() then sees the end.
    if (!(p.revents & POLLIN)) {
        close_("input closed");
        return -1;
    }
    unsigned char byte = 0;
    ssize_t const n = ::read(fd_, &byte, 1);
    if (n == 1)
        return byte;
    if (n == 0)
        close_("end of input");
    else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        close_(std::strerror(errno));
    return -1;
}
