// A fresh directory for a test's files.
#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// Makes "<system temporary directory>/<prefix>.XXXXXX" and returns its path;
// throws std::runtime_error naming the call that failed.
std::string makeTemporaryDirectory(std::string const& prefix);
// Removes the directory with everything in it; a failure is ignored.
void removeTemporaryDirectory(std::string const& path) noexcept;

// A new directory under the system's temporary directory, named
// "<prefix>.XXXXXX", removed with everything in it when the object goes.
// Path is the path type the test hands on: std::filesystem::path, or
// boost::filesystem::path for the code that takes those. Throws
// std::runtime_error when the directory cannot be made.
template <class Path> class BasicTemporaryDirectory {
public:
    explicit BasicTemporaryDirectory(std::string const& prefix = "zephra-test")
        : path_(makeTemporaryDirectory(prefix)) {}
    ~BasicTemporaryDirectory() { removeTemporaryDirectory(path_.string()); }
    BasicTemporaryDirectory(BasicTemporaryDirectory const&) = delete;
    BasicTemporaryDirectory& operator=(BasicTemporaryDirectory const&) = delete;

    Path const& path() const { return path_; }
    Path operator/(std::string const& name) const { return path_ / name; }
    // The path of `name` inside, as text, for the interfaces that take strings.
    std::string file(std::string const& name) const { return (path_ / name).string(); }

private:
    Path path_;
};

using TemporaryDirectory = BasicTemporaryDirectory<std::filesystem::path>;

} // namespace testkit
