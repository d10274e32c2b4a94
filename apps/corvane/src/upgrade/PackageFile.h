#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <upgrade/UniqueFd.h>

// The package file that a client names, opened once: everything read from
// the package goes through the descriptor opened here, and only the file
// opened here is ever deleted, from the directory it was found in.
// Default-constructed, it holds nothing. Not thread-safe.
class PackageFile {
public:
    PackageFile() = default;

    // Opens the directory of `path`, then the file in it, for reading without
    // blocking. Throws std::runtime_error "Upgrade package file name contains
    // a NUL byte" (never shortened to what comes before it) and "Upgrade
    // package is not a regular file" (a FIFO, device, directory, socket and
    // the like) before anything is read. A path that cannot be opened at all
    // (absent, empty, not permitted) holds no file and throws nothing.
    explicit PackageFile(std::string_view path);

    // Hands the open file over (once); no descriptor when none was opened.
    UniqueFd takeFile() { return std::move(file_); }

    // Deletes the file's name from the directory opened at construction, but
    // only while that name still refers to the opened file (same device and
    // inode, judged without following a link). False when the name now
    // refers to something else, which is then left alone; true when it was
    // deleted, was already gone or nothing was opened.
    bool removeIfUnchanged() const;

private:
    UniqueFd directory_;
    std::string name_;
    UniqueFd file_;
    bool opened_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
