/*
 * Runs a copy of sleep for 600 s under a chosen name, optionally through sh with SIGTERM ignored.
 * The constructor waits until /proc shows that name. It then hands the ChildProcess to a reaper
 * thread, which publishes the ending signal through a shared_future. running(), waitEnded() and
 * the destructor only read that future or join the thread.
 */
#include <networktest/NamedSleeper.h>

#include <networktest/Files.h>

#include <boost/filesystem/operations.hpp>
#include <boost/process/search_path.hpp>

#include <testkit/Eventually.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = boost::filesystem;
namespace bp = boost::process;

namespace networktest {

namespace {

// An existing copy is reused and only chmod is repeated. Passing the copy's path as $0 lets the
// script exec it without building a quoted string, and exec keeps the shell's pid.
testkit::ChildProcess::Setup sleeperSetup(fs::path const& dir, std::string const& name, bool ignoreSigterm) {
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
    // comm ends with a line feed. The kernel stores at most 15 characters of a name, so a longer
    // name never matches and the constructor throws.
    if (!testkit::eventually([&] { return readFile(comm) == name + "\n"; }))
        throw std::runtime_error("the sleeper never became " + name);
    // The promise is moved into the thread, which alone sets its value; the shared_future stays
    // here for readers.
    std::promise<int> endSignal;
    endSignal_ = endSignal.get_future().share();
    // From here on only the reaper uses child_.
    reaper_ = std::thread([this, endSignal = std::move(endSignal)]() mutable {
        // The signal field is 0 for a normal exit.
        endSignal.set_value(child_.wait(std::chrono::hours(1)).signal);
    });
}

// After SIGKILL the reaper's wait returns, so join does not block for the full hour.
NamedSleeper::~NamedSleeper() {
    if (running())
        ::kill(pid_, SIGKILL);
    reaper_.join();
}

bool NamedSleeper::running() {
    // A zero-length wait only tests whether the reaper has published a result.
    return endSignal_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool NamedSleeper::waitEnded(int& signal) {
    // A shared_future can be read with get() more than once, so repeated calls give the same
    // signal.
    if (endSignal_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return false;
    signal = endSignal_.get();
    return true;
}

} // namespace networktest
