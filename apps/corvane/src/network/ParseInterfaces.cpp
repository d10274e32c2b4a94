/*
 * Reads the interfaces file line by line and returns the first interface name, other than lo, that
 * inetName accepts; inetName checks one line and yields empty for any line that does not match.
 */
#include <network/ParseInterfaces.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace ParseInterfaces {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isGraph(char c) {
    return std::isgraph(static_cast<unsigned char>(c)) != 0;
}

// The interface named by one line, or empty when the line does not qualify.
std::string inetName(std::string const& line) {
    static constexpr char keyword[] = "iface";
    if (line.compare(0, sizeof(keyword) - 1, keyword) != 0)
        return {};
    std::size_t pos = sizeof(keyword) - 1;
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    std::size_t const nameStart = pos;
    while (pos < line.size() && isGraph(line[pos]))
        ++pos;
    // The name must be followed by blanks and a family: "iface eth0" alone yields empty.
    if (pos == nameStart || pos == line.size() || !isSpace(line[pos]))
        return {};
    std::string name = line.substr(nameStart, pos - nameStart);
    while (pos < line.size() && isSpace(line[pos]))
        ++pos;
    // A prefix test on four characters, so "inet", "inet6" and longer words pass; "iface eth0 inet
    // static" yields "eth0".
    if (line.compare(pos, 4, "inet") != 0)
        return {};
    return name;
}

} // namespace

std::string firstInet(boost::string_view const& path) {
    std::ifstream file(std::string(path.data(), path.size()));
    if (!file)
        throw std::runtime_error("Failed to open '" + std::string(path.data(), path.size()) + "'");
    std::string line;
    while (std::getline(file, line)) {
        std::string name = inetName(line);
        // An empty name means the line did not match; the first other qualifying line wins.
        if (!name.empty() && name != "lo")
            return name;
    }
    return {};
}

} // namespace ParseInterfaces
