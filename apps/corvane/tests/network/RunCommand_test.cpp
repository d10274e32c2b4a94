/*
 * Exercises runCommand, which starts a program given as a path or a string with separate
 * arguments, can write a buffer to its standard input, and logs one debug line. Small shell stubs
 * record what the child saw, such as arguments, input, signal masks or open descriptors, into
 * files the tests read back. The tests require arguments to pass without a shell and a failed
 * start to throw std::system_error, while a bad exit does not throw. The caller's signal handling
 * must also stay untouched, and SignalState puts signal state back for tests that change it.
 */
#include <network/RunCommand.h>

#include <networktest/Files.h>
#include <networktest/LogCapture.h>
#include <testkit/TemporaryDirectory.h>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/async.hpp>
#include <boost/process/async_pipe.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
namespace bp = boost::process;
using namespace networktest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A stub that writes each argument in brackets, so boundaries show.
fs::path writeArgvStub(fs::path const& dir, fs::path const& out) {
    fs::create_directories(dir);
    fs::path const stub = dir / "tool";
    // printf wraps each argument in brackets, so an empty one shows as [] and no arguments leave
    // an empty file; the redirect truncates the file on every run.
    writeFile(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out.string() + "'\n",
              0755);
    return stub;
}

bool sameAction(struct sigaction const& a, struct sigaction const& b) {
    // Only handler and flags are compared; the signal mask inside the action is ignored.
    return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
}

struct sigaction currentAction(int signal) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action;
}

// Restores a signal's disposition and the thread's mask when a test ends.
class SignalState {
public:
    // Declared first in a test, it is destroyed after every other local, so the restore happens
    // last.
    SignalState() : pipe_(currentAction(SIGPIPE)), child_(currentAction(SIGCHLD)) {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~SignalState() {
        ::sigaction(SIGPIPE, &pipe_, nullptr);
        ::sigaction(SIGCHLD, &child_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    struct sigaction pipe_;
    struct sigaction child_;
    sigset_t mask_;
};

// A handler distinct from SIG_DFL and SIG_IGN, so any replacement of it can be detected.
void noteSignal(int) {}

// Runs `probe` plainly and then with text on its standard input, removing
// its output file `out` before and checking after each run.
void runBothWays(fs::path const& probe, fs::path const& out, std::function<void()> const& check) {
    std::string text = "x";
    boost::asio::mutable_buffer const input(&text[0], text.size());
    for (bool withInput : {false, true}) {
        SCOPED_TRACE(withInput ? "with input" : "plain");
        // The output file is removed first so a result left by the plain run cannot pass the input
        // run.
        fs::remove(out);
        // The input run uses the string overload and the plain run the path overload, so both are
        // covered.
        if (withInput)
            runCommand(probe.string(), bp::std_in < input);
        else
            runCommand(probe);
        check();
    }
}

} // namespace

TEST(RunCommand, PassesArgumentsVerbatimAndLogsTheCommandLine) {
    TempDir dir;
    fs::path const out = dir / "argv";
    fs::path const stub = writeArgvStub(dir / "bin", out);
    std::string const stubText = stub.string();
    std::string const spaced = "a b";
    // Run through a shell, this would create the injected file that the final check requires to be
    // absent.
    std::string const shelly = "$(touch " + (dir / "injected").string() + ");|&";

    struct Case {
        std::function<void()> run;
        std::string argv;
        std::string logLine;
    };
    // The path overload logs the program in double quotes and the string one bare. Arguments are
    // joined by single spaces, so the empty argument in the third case leaves two spaces between a
    // b and the shell text.
    Case const cases[] = {
        {[&] { runCommand(stub, "addr", "flush", std::string("eth0")); }, "[addr][flush][eth0]",
         "debug: [Process] \"" + stubText + "\" addr flush eth0"},
        {[&] { runCommand(stubText, "-f", "-d", std::string("eth0.corvane")); }, "[-f][-d][eth0.corvane]",
         "debug: [Process] " + stubText + " -f -d eth0.corvane"},
        {[&] { runCommand(stub, spaced, "", shelly); }, "[a b][][" + shelly + "]",
         "debug: [Process] \"" + stubText + "\" a b  " + shelly},
        {[&] { runCommand(stub); }, "", "debug: [Process] \"" + stubText + "\""},
    };
    for (auto const& c : cases) {
        fs::remove(out);
        // A fresh capture for each case, so ElementsAre sees only that run's one line.
        LogCapture log;
        c.run();
        EXPECT_EQ(readFile(out), c.argv);
        EXPECT_THAT(log.lines(), ElementsAre(c.logLine));
    }
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(RunCommand, QuotesAndEscapesAPathProgram) {
    TempDir dir;
    fs::path const out = dir / "argv";
    fs::path const stub = writeArgvStub(dir / "we\"ird&dir", out);
    LogCapture log;
    runCommand(stub, "x");
    EXPECT_EQ(readFile(out), "[x]");
    // In the logged path & escapes, so the directory we"ird&dir appears as we&"ird&&dir inside the
    // quotes.
    EXPECT_THAT(log.lines(),
                ElementsAre("debug: [Process] \"" + dir.path().string() + "/we&\"ird&&dir/tool\" x"));
}

TEST(RunCommand, EndingBadlyIsNoError) {
    TempDir dir;
    fs::path const failing = dir / "failing";
    // Exit status 3 and death by SIGKILL are outcomes, not errors; the last run also writes input
    // the script never reads.
    writeFile(failing, "#!/bin/sh\nexit 3\n", 0755);
    fs::path const killed = dir / "killed";
    writeFile(killed, "#!/bin/sh\nkill -9 $$\n", 0755);
    EXPECT_NO_THROW(runCommand(failing, "a"));
    EXPECT_NO_THROW(runCommand(killed));
    std::string text = "unread";
    boost::asio::mutable_buffer const input(&text[0], text.size());
    EXPECT_NO_THROW(runCommand(failing.string(), bp::std_in < input));
}

TEST(RunCommand, AProgramThatCannotStartThrows) {
    TempDir dir;
    fs::path const notExecutable = dir / "plain";
    writeFile(notExecutable, "#!/bin/sh\n", 0644);
    // The process library alone would run an empty program's first argument
    // from PATH: offer it one that leaves a mark.
    fs::path const marker = dir / "ran";
    fs::create_directories(dir / "path");
    writeFile(dir / "path" / "first-arg", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    // An unset PATH is saved as empty; PATH is put back after the cases and before the marker
    // check.
    std::string const savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "path").string() + ":" + savedPath).c_str(), 1);
    std::string text = "x";
    boost::asio::mutable_buffer const input(&text[0], text.size());

    struct Case {
        std::function<void()> run;
        std::string logLine;
        std::string error;
    };
    // Each start failure throws std::system_error whose text is execve failed: followed by the
    // errno message, and the debug line is still logged. A mode 0644 file gives Permission denied.
    // With standard input the line ends in a space, and an empty string program leaves two spaces
    // after [Process].
    Case const cases[] = {
        {[] { runCommand(fs::path(), "first-arg", "cache"); }, "debug: [Process] \"\" first-arg cache",
         "execve failed: No such file or directory"},
        {[&] { runCommand(std::string(), "first-arg", "eth0.corvane", bp::std_in < input); },
         "debug: [Process]  first-arg eth0.corvane ", "execve failed: No such file or directory"},
        {[] { runCommand(fs::path()); }, "debug: [Process] \"\"", "execve failed: No such file or directory"},
        {[&] { runCommand(dir / "missing", "a"); },
         "debug: [Process] \"" + (dir / "missing").string() + "\" a",
         "execve failed: No such file or directory"},
        {[&] { runCommand(notExecutable, "a"); }, "debug: [Process] \"" + notExecutable.string() + "\" a",
         "execve failed: Permission denied"},
    };
    for (auto const& c : cases) {
        LogCapture log;
        try {
            c.run();
            ADD_FAILURE() << "no error for " << c.logLine;
        } catch (std::system_error const& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        EXPECT_THAT(log.lines(), ElementsAre(c.logLine));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    // The marker stays absent only if no case fell back to running first-arg from PATH.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RunCommand, FeedsTheTextToStandardInputThenItsEnd) {
    TempDir dir;
    fs::path const out = dir / "stdin";
    fs::path const cat = dir / "cat";
    writeFile(cat, "#!/bin/sh\ncat > '" + out.string() + "'\n", 0755);

    // The 300000-byte text is far larger than a Linux pipe buffer, so writing must go on while cat
    // reads; the empty text checks that end of input alone is sent.
    for (std::string text : {std::string("nameserver 8.8.8.8\nnameserver 1.1.1.1\n"), std::string(),
                             std::string(300000, 'x') + "\nend"}) {
        fs::remove(out);
        LogCapture log;
        // An empty text gets a null buffer of size zero rather than a pointer into the string.
        boost::asio::mutable_buffer const input(text.empty() ? nullptr : &text[0], text.size());
        runCommand(cat.string(), "-a", std::string("eth0.corvane"), bp::std_in < input);
        // cat finishes the file only at end of input, so an exact match shows the whole text
        // arrived and the pipe was closed.
        EXPECT_EQ(readFile(out), text);
        EXPECT_THAT(log.lines(), ElementsAre("debug: [Process] " + cat.string() + " -a eth0.corvane "));
    }
}

TEST(RunCommand, WritingToAProgramThatDoesNotReadLeavesTheCallerAlive) {
    SignalState restore;
    auto const pipeBefore = currentAction(SIGPIPE);
    sigset_t maskBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

    // One MiB goes to true, which exits without reading; writing into a pipe with no reader raises
    // SIGPIPE, which by default would end the test process.
    std::string text(1 << 20, 'n');
    boost::asio::mutable_buffer const input(&text[0], text.size());
    for (int i = 0; i < 3; ++i)
        runCommand(bp::search_path("true"), bp::std_in < input);

    EXPECT_TRUE(sameAction(currentAction(SIGPIPE), pipeBefore));
    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE left blocked and pending would be delivered once unblocked, so none may remain.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunCommand, LeavesTheCallersSignalHandlingAlone) {
    SignalState restore;
    struct sigaction handler {};
    handler.sa_handler = &noteSignal;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGCHLD, &handler, nullptr);
    auto const before = currentAction(SIGCHLD);

    TempDir dir;
    fs::path const tool = writeArgvStub(dir / "bin", dir / "argv");
    std::string text = "abc";
    boost::asio::mutable_buffer const input(&text[0], text.size());
    runCommand(tool, "a");
    EXPECT_TRUE(sameAction(currentAction(SIGCHLD), before));
    runCommand(tool.string(), "-a", bp::std_in < input);
    EXPECT_TRUE(sameAction(currentAction(SIGCHLD), before));
}

// An upgrade's install command is noticed ending through SIGCHLD on the
// daemon's loop; a network command run meanwhile must not make it miss that.
TEST(RunCommand, AnAsyncChildStartedEarlierIsStillSeenEnding) {
    SignalState restore;
    boost::asio::io_context loop;
    bp::async_pipe gate(loop);
    bool ended = false;
    // sh blocks in read until the gate delivers a line or end of input; on_exit sets ended from
    // the loop when the child ends.
    bp::child install(bp::search_path("sh"), "-c", "read line", bp::std_in < gate,
                      bp::on_exit([&](int, std::error_code const&) { ended = true; }), loop);
    // Runs only handlers already ready, without blocking, before the network commands start.
    loop.poll();

    TempDir dir;
    fs::path const tool = writeArgvStub(dir / "bin", dir / "argv");
    std::string text = "abc";
    boost::asio::mutable_buffer const input(&text[0], text.size());
    runCommand(tool, "a");
    runCommand(tool.string(), bp::std_in < input);

    // Closing the gate gives sh end of input, so read returns and sh exits.
    gate.close();
    // Asio requires restart before running the context again once an earlier poll has returned.
    loop.restart();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits in 100 ms slices for up to 30 seconds instead of a run that could block forever.
    while (!ended && std::chrono::steady_clock::now() < deadline)
        loop.run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended);
    // Kills the child only if its end was never seen, so no process outlives the test.
    if (!ended)
        install.terminate();
}

TEST(RunCommand, TheChildStartsWithDefaultSignalHandling) {
    SignalState restore;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigaddset(&block, SIGCHLD);
    // SIGPIPE is ignored, and SIGPIPE and SIGCHLD are blocked in this thread; SignalState undoes
    // both when the test ends.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);

    TempDir dir;
    fs::path const out = dir / "status";
    fs::path const probe = dir / "probe";
    // SigIgn and SigBlk in /proc/self/status are hex masks in which signal n is bit n-1.
    writeFile(probe, "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status > '" + out.string() + "'\n",
              0755);
    // With SIGPIPE 13 and SIGCHLD 17, as on x86 Linux, the bits are 0x1000 and 0x10000.
    unsigned long const pipeBit = 1ul << (SIGPIPE - 1);
    unsigned long const childBit = 1ul << (SIGCHLD - 1);
    runBothWays(probe, out, [&] {
        auto const lines = readLines(out);
        ASSERT_EQ(lines.size(), 2u) << readFile(out);
        for (auto const& line : lines) {
            // The text after the colon is parsed as hex; neither bit may be set in either line.
            unsigned long const bits = std::strtoul(line.substr(line.find(':') + 1).c_str(), nullptr, 16);
            EXPECT_EQ(bits & (pipeBit | childBit), 0u) << line;
        }
    });
}

// dhcpcd keeps what it inherits for its whole life: a tool gets its standard
// descriptors and nothing else of the daemon's, even one opened without
// close-on-exec.
TEST(RunCommand, TheChildGetsOnlyTheStandardDescriptors) {
    TempDir dir;
    fs::path const out = dir / "fds";
    fs::path const probe = dir / "probe";
    // ls lists its own descriptors: the three standard ones and the directory it reads.
    writeFile(probe, "#!/bin/sh\nexec ls /proc/self/fd > '" + out.string() + "'\n", 0755);
    writeFile(dir / "held", "held open");
    // Opened without O_CLOEXEC and numbered 3 or above, it would show as an extra entry, for
    // example 0 1 2 3 4, if it leaked into the child.
    int const held = ::open((dir / "held").c_str(), O_RDONLY);
    ASSERT_GE(held, 3);
    runBothWays(probe, out, [&] { EXPECT_THAT(readLines(out), ElementsAre("0", "1", "2", "3")); });
    ::close(held);
}

TEST(RunCommand, WithDebugFilteredOutNothingIsLoggedAndTheCommandRuns) {
    TempDir dir;
    fs::path const out = dir / "argv";
    fs::path const stub = writeArgvStub(dir / "bin", out);
    // Info level filters out the debug line, yet the stub still records its arguments.
    LogCapture log(Logger::Info);
    runCommand(stub, "route", "flush", "cache");
    EXPECT_EQ(readFile(out), "[route][flush][cache]");
    EXPECT_EQ(log.text(), "");
}
