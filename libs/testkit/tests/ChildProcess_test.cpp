/*
 * Runs /bin/sh commands as children and checks the Finished record that wait() returns. Each
 * child's output and error go to files in the test's own temporary directory. The tests cover
 * argument, environment and working-directory passing, every kind of standard input, and the
 * default SIGPIPE action in the child. They also cover signalling, the bounded wait and the
 * destructor's kill-and-reap, and the message thrown when a program cannot start.
 */
#include <testkit/ChildProcess.h>

#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/types.h>

namespace {

using testkit::ChildProcess;
using testkit::Finished;

// A shell command as a child with its output in files of the test's directory.
class ChildProcessTest : public ::testing::Test {
protected:
    // Arguments pushed after the command become the script's $0, $1, …. Every child of a test
    // writes to the same "out" and "err" paths, and each start truncates them.
    ChildProcess::Setup shell(std::string const& command) const {
        ChildProcess::Setup setup;
        setup.argv = {"/bin/sh", "-c", command};
        setup.out = setup.err = ChildProcess::Output::File;
        setup.outFile = dir.path() / "out";
        setup.errFile = dir.path() / "err";
        return setup;
    }

    testkit::TemporaryDirectory dir{"testkit-child"};
};

// TESTKIT_GONE is set here but unset for the child, so ${TESTKIT_GONE-unset} expands to "unset".
// TESTKIT_SET is replaced by the setup's "own", and the extra word "first word" lands in $0.
TEST_F(ChildProcessTest, ArgumentsEnvironmentAndWorkingDirectory) {
    ::setenv("TESTKIT_GONE", "inherited", 1);
    ::setenv("TESTKIT_SET", "inherited", 1);
    ChildProcess::Setup setup = shell(
        "printf '%s|%s|%s|%s' \"$0\" \"${TESTKIT_GONE-unset}\" \"$TESTKIT_SET\" \"$(pwd)\"; echo oops >&2");
    setup.argv.push_back("first word");
    setup.unset = {"TESTKIT_GONE"};
    setup.environment = {"TESTKIT_SET=own"};
    setup.workDir = dir.path();
    // wait() returns before the variables are removed. The environment is read when the child
    // starts, so removing them here cannot change the result.
    Finished const finished = ChildProcess(setup).wait();
    ::unsetenv("TESTKIT_GONE");
    ::unsetenv("TESTKIT_SET");
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.signal, 0);
    EXPECT_EQ(finished.out, "first word|unset|own|" + dir.path().string());
    EXPECT_EQ(finished.err, "oops\n");
}

// The script prints "closed" when descriptor 0 does not exist. A read at end of input (Null) falls
// back to "nothing". Only a pseudo-terminal passes [ -t 0 ].
TEST_F(ChildProcessTest, StandardInputKinds) {
    struct Case {
        ChildProcess::Input input;
        char const* sent;
        char const* out;
    } const cases[] = {
        {ChildProcess::Input::Null, "", "read nothing, no terminal\n"},
        {ChildProcess::Input::Pipe, "abc\n", "read abc, no terminal\n"},
        {ChildProcess::Input::Terminal, "abc\n", "read abc, terminal\n"},
        {ChildProcess::Input::Closed, "", "closed\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out);
        ChildProcess::Setup setup =
            shell("[ -e /proc/self/fd/0 ] || { echo closed; exit; }; read line || line=nothing;"
                  " if [ -t 0 ]; then t=terminal; else t='no terminal'; fi; echo \"read $line, $t\"");
        setup.input = c.input;
        ChildProcess child(setup);
        // Only Pipe and Terminal have an end the test can write to; write() on the others fails
        // its assertion.
        if (*c.sent)
            child.write(c.sent);
        Finished const finished = child.wait();
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(finished.out, c.out);
    }
}

// The child's dispositions are its own: the test ignores SIGPIPE.
TEST_F(ChildProcessTest, AClosedPipeFailsEachWriteWithTheDefaultSignal) {
    // The test process ignores SIGPIPE, yet the child still dies of it. The spawn resets every
    // signal to its default action.
    auto const previous = std::signal(SIGPIPE, SIG_IGN);
    ChildProcess::Setup setup = shell("echo lost");
    setup.out = ChildProcess::Output::ClosedPipe;
    Finished const finished = ChildProcess(setup).wait();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(finished.signal, SIGPIPE);
    EXPECT_EQ(finished.status, 128 + SIGPIPE);
    // Output goes to a ClosedPipe, not a File, so no output file is recorded and out() reads
    // nothing.
    EXPECT_EQ(finished.out, "");
}

TEST_F(ChildProcessTest, SignalsWaitsWithABoundAndKillsWhatItStarted) {
    {
        // With exec, the shell's pid becomes sleep itself, so the signal reaches sleep directly.
        ChildProcess child(shell("exec sleep 30"));
        EXPECT_TRUE(child.running());
        child.signal(SIGTERM);
        Finished const finished = child.wait();
        EXPECT_EQ(finished.signal, SIGTERM);
        EXPECT_FALSE(child.running());
    }
    {
        ChildProcess child(shell("exec sleep 30"));
        Finished finished;
        // A 50 ms bound expires while sleep runs, so wait() reports a non-fatal failure and ends
        // the child with SIGKILL.
        EXPECT_NONFATAL_FAILURE(finished = child.wait(std::chrono::milliseconds(50)),
                                "the program did not end");
        EXPECT_EQ(finished.signal, SIGKILL);
    }
    pid_t pid = -1;
    {
        // Only the destructor ends this child, by SIGKILL and a reap.
        ChildProcess child(shell("exec sleep 30"));
        pid = child.pid();
    }
    // Reaped, not a zombie: the pid is gone.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ChildProcessTest, AProgramThatCannotStartThrows) {
    ChildProcess::Setup setup;
    // The path does not exist. posix_spawn reports ENOENT, which the constructor turns into
    // "posix_spawn <path>: <strerror>".
    setup.argv = {(dir.path() / "missing").string()};
    try {
        ChildProcess child(setup);
        FAIL() << "started";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "posix_spawn " + setup.argv[0] + ": No such file or directory");
    }
}

} // namespace
