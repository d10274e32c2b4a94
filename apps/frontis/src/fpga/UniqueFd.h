#pragma once

#include <string>

// Sole owner of a file descriptor; closes it when destroyed. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    // Opens path with flags (close-on-exec added). Returns an empty UniqueFd on
    // failure, with errno set by open().
    static UniqueFd tryOpen(std::string const& path, int flags);
    // As tryOpen, but a failure throws std::runtime_error
    // "Failed to open '<path>'<system error text>".
    static UniqueFd open(std::string const& path, int flags);

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
