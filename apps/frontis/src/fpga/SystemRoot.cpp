/*
 * Places system paths under a root directory by joining the two as plain strings.
 */
#include <fpga/SystemRoot.h>

#include <utility>

SystemRoot::SystemRoot() : SystemRoot("/") {}

// Trailing slashes are stripped, so root "/" gives "/dev/console" and "/tmp/r/" gives
// "/tmp/r/dev/console".
SystemRoot::SystemRoot(std::filesystem::path root) : root_(std::move(root)), prefix_(root_.string()) {
    while (!prefix_.empty() && prefix_.back() == '/')
        prefix_.pop_back();
}

std::string SystemRoot::path(std::string_view systemPath) const {
    std::string joined = prefix_;
    joined += systemPath;
    return joined;
}
