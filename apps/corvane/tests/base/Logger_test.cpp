/*
 * Tests the logger's line format by running each scenario in a forked child and capturing that
 * child's stderr through a pipe. logInChild sets SUPERVISOR_ENABLED, the static threshold and the
 * uptime option in the child, then runs the body and exits. The parent reads until the pipe closes
 * and checks that the child exited with status 0. matches compares text with a pattern in which
 * '#' stands for one digit, so time prefixes can be checked by shape alone.
 */
#include <base/Logger.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct LogSetup {
    bool supervisor = false;
    bool uptime = false;
    int level = Logger::Info;
};

// The logger is configured once per process, so every case runs in a child
// of its own; the parent never touches the logger. Returns the child's stderr.
std::string logInChild(LogSetup const& setup, std::function<void()> const& body) {
    // On failure, the returned text equals no expected output, so the calling EXPECT fails instead
    // of the test hanging on a missing pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t const pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // stderr now writes into the pipe; closing the original descriptor leaves the duplicate as
        // the child's only writer.
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        if (setup.supervisor)
            setenv("SUPERVISOR_ENABLED", "", 1);
        else
            unsetenv("SUPERVISOR_ENABLED");
        // Set before any record is written, because the threshold decides whether each record is
        // kept.
        Logger::level_ = static_cast<Logger::SeverityLevel>(setup.level);
        if (setup.uptime)
            Logger::addUptime();
        body();
        // _exit runs no static destructors and flushes no streams, so buffered std::clog output
        // would be lost without this flush.
        std::clog.flush();
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or read never sees end-of-file and the
    // loop below blocks forever.
    close(fds[1]);
    std::string output;
    char chunk[512];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child, so a crash or a non-zero exit is caught by the EXPECT below.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return output;
}

// '#' in the pattern stands for one decimal digit.
bool matches(std::string const& text, std::string const& pattern) {
    // The pattern has exactly one character for each character of the text, so lengths must match
    // first.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

void everySeverity() {
    // Severities -1 to 7 reach past both ends of the named range; each record's text is "s"
    // followed by its number, so it can be matched to its severity.
    for (int s = -1; s <= 7; ++s)
        CORVANE_LOG(static_cast<Logger::SeverityLevel>(s)) << "s" << s;
}

} // namespace

TEST(Logger, ThresholdAndSeverityNames) {
    // The default threshold, Info, keeps severities up to 2; -1 has no name and prints as its
    // number.
    EXPECT_EQ(logInChild({}, everySeverity), "-1: s-1\nerror: s0\nwarn: s1\ninfo: s2\n");
    EXPECT_EQ(logInChild({false, false, 5}, everySeverity),
              "-1: s-1\nerror: s0\nwarn: s1\ninfo: s2\nverbose: s3\ndebug: s4\nsilly: s5\n");
    // With the threshold at 7, severities 6 and 7 are kept and printed as bare numbers, because
    // they have no name.
    EXPECT_EQ(logInChild({false, false, 7}, everySeverity),
              "-1: s-1\nerror: s0\nwarn: s1\ninfo: s2\nverbose: s3\ndebug: s4\nsilly: s5\n6: s6\n7: s7\n");
    // The threshold is read for every record.
    EXPECT_EQ(logInChild({},
                         [] {
                             // Dropped under the default Info threshold; raising level_ in between
                             // lets the next record through.
                             CORVANE_LOG(Logger::Silly) << "dropped";
                             Logger::level_ = Logger::Silly;
                             CORVANE_LOG(Logger::Silly) << "kept";
                         }),
              "silly: kept\n");
}

TEST(Logger, ComponentAndLineEnd) {
    EXPECT_EQ(logInChild({},
                         [] {
                             CORVANE_LOG(Logger::Info) << "plain";
                             // As the expected text shows, a component prints in brackets after
                             // the severity, and a trailing "\n" in the message does not add an
                             // empty line.
                             CORVANE_LOG_COMPONENT(Logger::Warn, "Process") << "ran";
                             CORVANE_LOG_COMPONENT(Logger::Info, std::string("CorvaneServer"))
                                 << "Begin upgrade x";
                             CORVANE_LOG(Logger::Error) << "ends\n";
                         }),
              "info: plain\nwarn: [Process] ran\ninfo: [CorvaneServer] Begin upgrade x\nerror: ends\n");
}

TEST(Logger, TimePrefixes) {
    std::string const clock = "####-##-## ##:##:##.###### info: [RpcClient] m\n";
    std::string const uptime = "[##:##:##.######] info: [RpcClient] m\n";
    std::string const uptimeWhole = "[##:##:##] info: [RpcClient] m\n";
    auto const body = [] { CORVANE_LOG_COMPONENT(Logger::Info, "RpcClient") << "m"; };

    // SUPERVISOR_ENABLED set, even to an empty value, gives a wall-clock prefix with microseconds.
    auto const supervised = logInChild({true, false, 2}, body);
    EXPECT_TRUE(matches(supervised, clock)) << "SUPERVISOR_ENABLED empty: " << supervised;
    auto const debug = logInChild({false, true, 2}, body);
    // Uptime alone gives an elapsed time in brackets; both shapes are accepted, with or without
    // the fractional part.
    EXPECT_TRUE(matches(debug, uptime) || matches(debug, uptimeWhole)) << "debug: " << debug;
    auto const both = logInChild({true, true, 2}, body);
    // With both options on, the clock prefix is used and no uptime prefix appears.
    EXPECT_TRUE(matches(both, clock)) << "debug with SUPERVISOR_ENABLED: " << both;
    EXPECT_EQ(logInChild({}, body), "info: [RpcClient] m\n");
}
