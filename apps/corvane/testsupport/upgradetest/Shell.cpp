/*
 * Wraps std::system for tests, quotes arguments for /bin/sh, and reads or writes whole files in
 * binary mode, throwing when a file cannot be opened or written.
 */
#include <upgradetest/Shell.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace upgradetest {

int shell(std::string const& command) {
    int const status = std::system(command.c_str());
    // A command ended by a signal reports -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(std::string const& text) {
    std::string out = "'";
    for (char c : text) {
        // Each quote closes the string, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string readFile(std::string const& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(std::string const& path, std::string const& bytes) {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace upgradetest
