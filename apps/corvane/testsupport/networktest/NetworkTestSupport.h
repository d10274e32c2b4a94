#pragma once

#include <base/Logger.h>

#include <testkit/ChildProcess.h>

#include <boost/filesystem/path.hpp>

#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace networktest {

void writeFile(boost::filesystem::path const& path, std::string const& text, unsigned mode = 0644);
std::string readFile(boost::filesystem::path const& path);
// The file's lines without their line feeds; none when it does not exist.
std::vector<std::string> readLines(boost::filesystem::path const& path);

// An executable shell script at dir/name that appends one line to `log`: its
// own name, then " " and each argument. With "-a" as its first argument it
// also copies its standard input to dir/name.stdin. Ends with `exitStatus`.
boost::filesystem::path writeRecordingStub(boost::filesystem::path const& dir, std::string const& name,
                                           boost::filesystem::path const& log, int exitStatus = 0);

// Collects the helper's log lines at the given threshold for its lifetime.
class LogCapture {
public:
    explicit LogCapture(Logger::SeverityLevel level = Logger::Debug);
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> lines() const;
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::streambuf* previous_;
    Logger::SeverityLevel previousLevel_;
};

// A child process of this test, started from a copy of sleep named `name`
// (so /proc/PID/comm reads `name` once the constructor returns), reaped by a
// thread of its own so that it is gone, not a zombie, once it has ended.
// Killed on destruction if still running.
class NamedSleeper {
public:
    NamedSleeper(boost::filesystem::path const& dir, std::string const& name, bool ignoreSigterm = false);
    ~NamedSleeper();
    NamedSleeper(NamedSleeper const&) = delete;
    NamedSleeper& operator=(NamedSleeper const&) = delete;

    int pid() const { return pid_; }
    // Whether it ended within a generous bound; `signal` gets the signal
    // that ended it (0 for a normal exit).
    bool waitEnded(int& signal);
    bool running();

private:
    testkit::ChildProcess child_;
    int pid_;
    std::shared_future<int> endSignal_; // 0 for an exit
    std::thread reaper_;
};

} // namespace networktest
