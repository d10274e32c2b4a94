#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Runs the built front-panel program as a child process of a test.
namespace programtest {

// Path of the built program.
std::string programPath();

struct Finished {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

class FrontisProcess {
public:
    // What the program's standard input is.
    enum class Input {
        Pipe,     // the test writes keys into a pipe
        Terminal, // the slave of a pseudo-terminal; keys go in through its master
        Closed,   // descriptor 0 is closed
    };

    // Where standard output or standard error goes.
    enum class Output {
        File,       // a file in workDir, read with out() or err()
        ClosedPipe, // a pipe nobody reads (`| head -c 5` once head has ended): each write fails
    };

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
    explicit FrontisProcess(Setup const& setup);
    // Kills (SIGKILL) and reaps the program when it still runs.
    ~FrontisProcess();
    FrontisProcess(FrontisProcess const&) = delete;
    FrontisProcess& operator=(FrontisProcess const&) = delete;

    pid_t pid() const { return pid_; }
    // Writes bytes to the program's standard input (pipe or terminal); fails
    // the test when the program no longer reads it.
    void keys(std::string const& bytes);
    void signal(int number);
    // The terminal's slave side, which the test keeps open (Input::Terminal).
    int terminal() const { return slave_; }

    std::string out() const;
    std::string err() const;
    // Polls standard error, every `every`, until it holds `part` `times`
    // times, or the bound passes or the program ends.
    bool waitForErr(std::string const& part, int times = 1,
                    std::chrono::milliseconds bound = std::chrono::seconds(90),
                    std::chrono::microseconds every = std::chrono::milliseconds(20));
    // Still running (not reaped yet)?
    bool running();
    // Waits (with a generous bound) for the end; fails the test and kills the
    // program when it does not come.
    Finished wait();

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1; // write end of the pipe, or the terminal's master
    int slave_ = -1;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

// Occurrences of part in text.
int count(std::string const& text, std::string const& part);

} // namespace programtest
