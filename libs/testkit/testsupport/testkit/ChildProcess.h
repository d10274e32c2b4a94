// A program run as a child process of a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// How a child ended, and what it wrote to its output files.
struct Finished {
    int status = -1; // exit status, or 128 + the signal that ended it
    int signal = 0;  // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;
};

// Starts one program as a child of the test process, with the arguments,
// environment, working directory and standard streams of its setup. The child
// starts with default signal dispositions and nothing blocked. Only this
// object signals, waits for or kills the child, by its own pid only. For one
// thread at a time.
class ChildProcess {
public:
    // What the child's standard input is.
    enum class Input {
        Null,     // /dev/null
        Pipe,     // a pipe the test writes into with write()
        Terminal, // the slave of a pseudo-terminal; write() goes in through its master
        Closed,   // descriptor 0 is closed
    };

    // Where standard output or standard error goes.
    enum class Output {
        Null,       // /dev/null
        File,       // the setup's file, created or emptied, read back with out() or err()
        ClosedPipe, // a pipe nobody reads (`| head -c 5` once head has ended): each write fails
    };

    struct Setup {
        std::vector<std::string> argv; // argv[0] is the program's path
        // Names left out of the test's environment, which the child inherits.
        std::vector<std::string> unset;
        // NAME=value entries, added in place of inherited ones of the same name.
        std::vector<std::string> environment;
        std::filesystem::path workDir; // empty: the test's own
        Input input = Input::Null;
        Output out = Output::Null;
        Output err = Output::Null;
        std::filesystem::path outFile; // for Output::File
        std::filesystem::path errFile;
    };

    // Generous: CI runs on 2 cores with sanitizers.
    static constexpr std::chrono::milliseconds kEndBound = std::chrono::seconds(90);

    // Starts the program; throws std::runtime_error naming the call that failed.
    explicit ChildProcess(Setup const& setup);
    // Kills (SIGKILL) and reaps the child when it still runs.
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return pid_; }
    // Writes bytes to the child's standard input (pipe or terminal); fails the
    // test when the child no longer reads it.
    void write(std::string const& bytes);
    // The terminal's slave side, which the test keeps open (Input::Terminal).
    int terminal() const { return slave_; }
    // Sends the signal while the child runs.
    void signal(int number);
    // Still running (not reaped yet)? Reaps the child once it has ended.
    bool running();
    // Waits up to `bound` for the end; fails the test, kills and reaps the
    // child when it does not come.
    Finished wait(std::chrono::milliseconds bound = kEndBound);

    // What the child has written so far to its Output::File ("" otherwise).
    std::string out() const;
    std::string err() const;

private:
    void reap_(int raw);

    pid_t pid_ = -1;
    int status_ = -1;
    int signal_ = 0;
    int input_ = -1; // write end of the pipe, or the terminal's master
    int slave_ = -1;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

} // namespace testkit
