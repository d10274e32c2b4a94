#pragma once

#include <filesystem>

namespace programtest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Throws std::runtime_error when it
// cannot be made.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(TemporaryDirectory const&) = delete;
    TemporaryDirectory& operator=(TemporaryDirectory const&) = delete;

    std::filesystem::path const& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace programtest
