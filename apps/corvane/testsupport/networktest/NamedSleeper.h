// A process the network code finds by its name.
#pragma once

#include <testkit/ChildProcess.h>

#include <boost/filesystem/path.hpp>

#include <future>
#include <string>
#include <thread>

namespace networktest {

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
