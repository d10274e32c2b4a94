#include <testkit/TemporaryDirectory.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace testkit {

std::string makeTemporaryDirectory(std::string const& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    return pattern;
}

void removeTemporaryDirectory(std::string const& path) noexcept {
    // Leftovers of a failed test must not fail the next step of tearing down.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace testkit
