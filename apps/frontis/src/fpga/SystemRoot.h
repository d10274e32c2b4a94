#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The root under which every sysfs and /dev path of the program is opened.
// The default is "/", which leaves system paths exactly as written; tests pass
// a temporary directory holding a stand-in tree of the same shape. A plain
// value: copy it freely, from any thread.
class SystemRoot {
public:
    SystemRoot();
    explicit SystemRoot(std::filesystem::path root);

    // systemPath is absolute ("/dev/uio0"); returns it below the root
    // ("/tmp/t/dev/uio0"). With the root "/" the path comes back unchanged.
    std::string path(std::string_view systemPath) const;

    std::filesystem::path const& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::string prefix_; // the root without trailing slashes ("" for "/")
};
