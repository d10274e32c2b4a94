#include <upgrade/PackageFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

PackageFile::PackageFile(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        throw std::runtime_error("Upgrade package file name contains a NUL byte");
    }
    if (path.empty()) {
        return;
    }
    std::size_t const slash = path.rfind('/');
    std::string const directory = slash == std::string_view::npos ? "."
                                  : slash == 0                    ? "/"
                                                                  : std::string(path.substr(0, slash));
    name_ = slash == std::string_view::npos ? std::string(path) : std::string(path.substr(slash + 1));
    // "dir/" names the directory itself.
    if (name_.empty()) {
        name_ = ".";
    }
    directory_ = UniqueFd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory_.valid()) {
        return;
    }
    // A FIFO would block the open; a device could block or never end.
    file_ = UniqueFd(::openat(directory_.get(), name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file_.valid()) {
        // A socket cannot be opened at all, but it is no package either.
        if (::fstatat(directory_.get(), name_.c_str(), &info, 0) == 0 && !S_ISREG(info.st_mode)) {
            throw std::runtime_error("Upgrade package is not a regular file");
        }
        return;
    }
    if (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("Upgrade package is not a regular file");
    }
    opened_ = true;
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

bool PackageFile::removeIfUnchanged() const {
    if (!opened_) {
        return true;
    }
    struct stat info {};
    if (::fstatat(directory_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (info.st_dev != device_ || info.st_ino != inode_) {
        return false;
    }
    // Another failure (a read-only file system) leaves the package, as before.
    ::unlinkat(directory_.get(), name_.c_str(), 0);
    return true;
}
