// The built helper program as a child process of a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include <testkit/ChildProcess.h>

namespace coretest {

// Path of the built program.
std::string programPath();

using Finished = testkit::Finished;

// The program as a child with `args` (argv[0] is the program path), its
// standard output and error going to files in `dir`, SUPERVISOR_ENABLED
// removed from its environment. Killed and reaped on destruction if it is
// still running.
class Program {
public:
    Program(boost::filesystem::path const& dir, std::vector<std::string> const& args);

    pid_t pid() const { return child_.pid(); }
    // Waits (with a generous bound) for the end; fails the test and kills the
    // child when it does not come.
    Finished wait();
    // Still running (not reaped yet)?
    bool running() { return child_.running(); }
    void signal(int number) { child_.signal(number); }
    std::string err() const { return child_.err(); }

private:
    testkit::ChildProcess child_;
};

// Runs the program to its end.
Finished run(boost::filesystem::path const& dir, std::vector<std::string> const& args);

} // namespace coretest
