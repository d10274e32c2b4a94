/*
 * Owns one descriptor: tryOpen and open create it with close-on-exec, moves hand it over and leave
 * -1 behind, and the destructor closes any non-negative value.
 */
#include <fpga/UniqueFd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The old descriptor goes into a temporary that closes it at the end of this block.
        UniqueFd old(std::exchange(fd_, std::exchange(other.fd_, -1)));
    }
    return *this;
}

UniqueFd UniqueFd::tryOpen(std::string const& path, int flags) {
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
}

UniqueFd UniqueFd::open(std::string const& path, int flags) {
    UniqueFd fd = tryOpen(path, flags);
    if (!fd)
        throw std::runtime_error("Failed to open '" + path + "'" + std::strerror(errno));
    return fd;
}
