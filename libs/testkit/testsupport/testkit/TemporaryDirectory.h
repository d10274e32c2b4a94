// A fresh directory for a test's files.
#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// A new directory under the system's temporary directory, named
// "<prefix>.XXXXXX", removed with everything in it when the object goes.
// Throws std::runtime_error naming the call that failed when it cannot be made.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string const& prefix = "zephra-test");
    ~TemporaryDirectory();
    TemporaryDirectory(TemporaryDirectory const&) = delete;
    TemporaryDirectory& operator=(TemporaryDirectory const&) = delete;

    std::filesystem::path const& path() const { return path_; }
    // The path of `name` inside, as text, for the interfaces that take strings.
    std::string file(std::string const& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace testkit
