/*
 * Implements the sysfs readers: two lenient line readers built on ifstream, a directory scan over
 * readdir, and readSysfsNumber. readSysfsNumber reads at most one byte past maxAttributeBytes with
 * raw reads, passes the text to parseStrictNumber, and then checks the range.
 */
#include <fpga/systemFiles.h>

#include <fpga/UniqueFd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Attribute files are one short line; anything longer is not a number.
constexpr std::size_t maxAttributeBytes = 64;

std::optional<std::uint64_t> parseStrictNumber(std::string_view text) {
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    unsigned base = 10;
    // The prefix decides the base: "0x1F" is 31 in base 16, "010" is 8 in octal, "0" alone stays
    // decimal 0, and "0x" alone stays decimal and fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        // The overflow test keeps value * base + digit within 64 bits; a digit beyond the base,
        // such as '9' in octal, fails.
        if (digit >= base || value > (UINT64_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

} // namespace

std::string readFirstLine(std::string const& path) {
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

std::int64_t readIntegerFile(std::string const& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return -1;
    // strtoll with base 0 and no end pointer accepts any leading number, so trailing text is
    // ignored.
    return std::strtoll(line.c_str(), nullptr, 0);
}

std::string firstSubdirectory(std::string const& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir)
        return {};
    while (dirent const* entry = ::readdir(dir.get())) {
        // The '.' test skips "." and ".." as well as hidden directories.
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
            return entry->d_name;
    }
    return {};
}

std::int64_t readSysfsNumber(std::string const& path, std::int64_t min, std::int64_t max) {
    UniqueFd fd = UniqueFd::tryOpen(path, O_RDONLY);
    if (!fd)
        return -1;
    // One byte more than an attribute may hold, so that an overlong file is seen.
    std::string text(maxAttributeBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    text.resize(got);

    std::optional<std::uint64_t> value;
    // A full read of 65 bytes means the file is longer than an attribute allows, so it is reported
    // as invalid without parsing.
    if (text.size() <= maxAttributeBytes)
        value = parseStrictNumber(text);
    if (!value) {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        throw std::runtime_error("Invalid number '" + text + "' in '" + path + "'");
    }
    // Both bounds are non-negative, so comparing in uint64 is exact and any value that passes fits
    // int64.
    if (*value < std::uint64_t(min) || *value > std::uint64_t(max))
        throw std::runtime_error("Number " + std::to_string(*value) + " in '" + path + "' is outside " +
                                 std::to_string(min) + " to " + std::to_string(max));
    return std::int64_t(*value);
}
