#pragma once

#include <testkit/ChildProcess.h>
#include <testkit/count.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Runs the built front-panel program as a child process of a test.
namespace programtest {

// Path of the built program.
std::string programPath();

using Finished = testkit::Finished;

class FrontisProcess {
public:
    // What the program's standard input is: a pipe the test writes keys into,
    // the slave of a pseudo-terminal (keys go in through its master), or
    // descriptor 0 closed.
    using Input = testkit::ChildProcess::Input;

    // Where standard output or standard error goes: a file in workDir, read
    // with out() or err(), or a pipe nobody reads.
    using Output = testkit::ChildProcess::Output;

    struct Setup {
        std::vector<std::string> args;
        // FRONTIS_ROOT, the root of every system path: always a temporary tree.
        std::filesystem::path root;
        // The working directory, where snapshots land; also holds the output files.
        std::filesystem::path workDir;
        Input input = Input::Pipe;
        Output out = Output::File;
        Output err = Output::File;
    };

    // Starts the program (argv[0] is its path) with the test's environment,
    // less SUPERVISOR_ENABLED, and FRONTIS_ROOT set; standard output and error
    // go where the setup says. Throws std::runtime_error when it cannot start.
    // The program is killed (SIGKILL) and reaped on destruction when it still runs.
    explicit FrontisProcess(Setup const& setup);

    pid_t pid() const { return child_.pid(); }
    // Writes bytes to the program's standard input (pipe or terminal); fails
    // the test when the program no longer reads it.
    void keys(std::string const& bytes) { child_.write(bytes); }
    void signal(int number) { child_.signal(number); }
    // The terminal's slave side, which the test keeps open (Input::Terminal).
    int terminal() const { return child_.terminal(); }

    std::string out() const { return child_.out(); }
    std::string err() const { return child_.err(); }
    // Polls standard error, every `every`, until it holds `part` `times`
    // times, or the bound passes or the program ends.
    bool waitForErr(std::string const& part, int times = 1,
                    std::chrono::milliseconds bound = std::chrono::seconds(90),
                    std::chrono::microseconds every = std::chrono::milliseconds(20));
    // Still running (not reaped yet)?
    bool running() { return child_.running(); }
    // Waits (with a generous bound) for the end; fails the test and kills the
    // program when it does not come.
    Finished wait() { return child_.wait(); }

private:
    testkit::ChildProcess child_;
};

using testkit::count;

} // namespace programtest
