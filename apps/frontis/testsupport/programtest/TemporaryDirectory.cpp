/*
 * Creates a uniquely named directory with mkdtemp and removes its whole tree on destruction.
 */
#include <programtest/TemporaryDirectory.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace programtest {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "frontis-run.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern becomes the path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // Errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace programtest
