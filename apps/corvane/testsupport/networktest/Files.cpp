/*
 * Writes and reads files in a test tree, and builds executable shell stubs that log each call to a
 * shared file.
 */
#include <networktest/Files.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace networktest {

// The inner scope closes the stream before chmod, so the mode is set on the finished file. chmod
// sets the mode exactly, whereas the mode used at creation is reduced by the umask.
void writeFile(fs::path const& path, std::string const& text, unsigned mode) {
    {
        std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
        file << text;
        if (!file)
            throw std::runtime_error("cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened yields an empty string.
std::string readFile(fs::path const& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A final line without a line feed is still returned.
std::vector<std::string> readLines(fs::path const& path) {
    std::vector<std::string> lines;
    std::ifstream file(path.string());
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

namespace {

// Single quotes for the shell, for paths baked into the stub scripts.
std::string shellQuoted(std::string const& text) {
    // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

fs::path writeRecordingStub(fs::path const& dir, std::string const& name, fs::path const& log,
                            int exitStatus) {
    fs::path const stub = dir / name;
    std::string const stdinFile = shellQuoted((dir / (name + ".stdin")).string());
    // Given the name ip and the arguments -a and "x y", the stub appends "ip -a x y" to the log.
    // Each call adds a line, while the .stdin copy is overwritten on each -a call.
    writeFile(stub,
              "#!/bin/sh\n"
              "{ printf '%s' " +
                  shellQuoted(name) + "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
                  shellQuoted(log.string()) + "\n" + "if [ \"$1\" = -a ]; then cat > " + stdinFile +
                  "; fi\n" + "exit " + std::to_string(exitStatus) + "\n",
              0755);
    return stub;
}

} // namespace networktest
