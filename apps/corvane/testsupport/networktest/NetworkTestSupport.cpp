/*
 * Gathers the network test helpers: file writing and reading, recording shell stubs, a LogCapture
 * that swaps std::clog's buffer and Logger's level for its lifetime, and a NamedSleeper reaped by
 * its own thread. The stubs write their path arguments in shell quoting and append one line per
 * call to a shared log. NamedSleeper's constructor returns only after /proc shows the chosen name.
 * After that, only the reaper thread touches the ChildProcess, and the other members read its
 * result through a shared_future.
 */
#include <networktest/NetworkTestSupport.h>

#include <boost/filesystem/operations.hpp>
#include <boost/process/search_path.hpp>

#include <testkit/Eventually.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = boost::filesystem;
namespace bp = boost::process;

namespace networktest {

// Closing the stream in the inner scope comes before chmod. The explicit chmod gives the exact
// mode whatever the umask is.
void writeFile(fs::path const& path, std::string const& text, unsigned mode) {
    {
        std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
        file << text;
        if (!file)
            throw std::runtime_error("cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

// An unreadable or missing path gives an empty string.
std::string readFile(fs::path const& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A last line with no line feed is still included.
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
    // Each ' becomes '\'' inside the quotes, so any path survives sh intact.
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
    // The log line is the name followed by each argument, each after one space. Only a first
    // argument of exactly -a makes the stub save its standard input.
    writeFile(stub,
              "#!/bin/sh\n"
              "{ printf '%s' " +
                  shellQuoted(name) + "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
                  shellQuoted(log.string()) + "\n" + "if [ \"$1\" = -a ]; then cat > " + stdinFile +
                  "; fi\n" + "exit " + std::to_string(exitStatus) + "\n",
              0755);
    return stub;
}

LogCapture::LogCapture(Logger::SeverityLevel level) : previousLevel_(Logger::level_) {
    Logger::get();
    // Flushing first keeps earlier output out of the capture.
    std::clog.flush();
    previous_ = std::clog.rdbuf(stream_.rdbuf());
    Logger::level_ = level;
}

LogCapture::~LogCapture() {
    // The restore order is the reverse of the constructor's.
    Logger::level_ = previousLevel_;
    std::clog.rdbuf(previous_);
}

std::vector<std::string> LogCapture::lines() const {
    // The text is split on line feeds; a trailing partial line is kept as well.
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

testkit::ChildProcess::Setup sleeperSetup(fs::path const& dir, std::string const& name, bool ignoreSigterm) {
    // The copy is made once per directory and name; chmod runs every time.
    fs::path const copy = dir / name;
    if (!fs::exists(copy))
        fs::copy_file(bp::search_path("sleep"), copy);
    ::chmod(copy.c_str(), 0755);
    testkit::ChildProcess::Setup setup;
    // An ignored signal stays ignored through exec.
    if (ignoreSigterm)
        setup.argv = {"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 600", copy.string()};
    else
        setup.argv = {copy.string(), "600"};
    return setup;
}

} // namespace

NamedSleeper::NamedSleeper(fs::path const& dir, std::string const& name, bool ignoreSigterm)
    : child_(sleeperSetup(dir, name, ignoreSigterm)), pid_(child_.pid()) {
    // Through the shell, the process takes the name once it runs the copy.
    fs::path const comm = "/proc/" + std::to_string(pid_) + "/comm";
    // Names longer than the kernel's 15-character comm field never match, so the constructor
    // throws for them.
    if (!testkit::eventually([&] { return readFile(comm) == name + "\n"; }))
        throw std::runtime_error("the sleeper never became " + name);
    std::promise<int> endSignal;
    endSignal_ = endSignal.get_future().share();
    // From here on only this thread uses child_.
    reaper_ = std::thread([this, endSignal = std::move(endSignal)]() mutable {
        // The bound is one hour; the published value is the signal, or 0 for an exit.
        endSignal.set_value(child_.wait(std::chrono::hours(1)).signal);
    });
}

// Killing a running sleeper lets the reaper's wait return, so join finishes promptly.
NamedSleeper::~NamedSleeper() {
    if (running())
        ::kill(pid_, SIGKILL);
    reaper_.join();
}

bool NamedSleeper::running() {
    // A zero wait only tests whether the result is ready.
    return endSignal_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool NamedSleeper::waitEnded(int& signal) {
    // Waits up to 30 s; get() on the shared_future may be repeated.
    if (endSignal_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return false;
    signal = endSignal_.get();
    return true;
}

} // namespace networktest
