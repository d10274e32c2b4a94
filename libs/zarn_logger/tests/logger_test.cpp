/*
 * Tests the logger mostly through the logger_probe child process, since the timer switch and the
 * environment take effect only once per process. runProbe runs one probe with SUPERVISOR_ENABLED
 * removed unless the caller adds it, and returns what the probe wrote to stderr. hasShape matches
 * time-dependent output. The last test runs in this process by swapping std::clog's buffer.
 */
#include <zarn/logger/logger>

#include <testkit/ChildProcess.h>
#include <testkit/TemporaryDirectory.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// True when text has the shape of pattern, where '#' stands for any digit.
bool hasShape(std::string const& text, std::string const& pattern) {
    // Each '#' stands for exactly one digit: "12" fits "##", while "123" does not.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

// Runs the probe with the given environment additions (NAME=value); returns its stderr.
std::string runProbe(std::vector<std::string> const& args, std::vector<std::string> const& env = {}) {
    testkit::TemporaryDirectory const dir("logger_probe");
    testkit::ChildProcess::Setup setup;
    setup.argv = {LOGGER_PROBE};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    // Keeps a SUPERVISOR_ENABLED in the test runner's environment from adding the clock prefix.
    setup.unset = {"SUPERVISOR_ENABLED"};
    setup.environment = env;
    setup.err = testkit::ChildProcess::Output::File;
    setup.errFile = dir.path() / "err";
    testkit::Finished const finished = testkit::ChildProcess(setup).wait();
    // A failing status is reported, but the output is still returned so the caller's comparison
    // shows it too.
    EXPECT_EQ(finished.status, 0) << "probe status";
    return finished.err;
}

TEST(Logger, ThresholdFiltersBySeverity) {
    struct Case {
        const char* threshold;
        const char* expected;
    };
    // Each probe logs severities 0..5 as "s0".."s5".
    const Case cases[] = {
        {"3", "s0\ns1\ns2\ns3\n"},
        {"4", "s0\ns1\ns2\ns3\ns4\n"},
        {"5", "s0\ns1\ns2\ns3\ns4\ns5\n"},
    };
    for (auto& c : cases) {
        // The arguments are threshold, timer off, then severity/message pairs.
        auto out =
            runProbe({c.threshold, "0", "0", "s0", "1", "s1", "2", "s2", "3", "s3", "4", "s4", "5", "s5"});
        EXPECT_EQ(out, c.expected) << "threshold " << c.threshold;
    }
}

TEST(Logger, NewlineAddedOnlyWhenMissing) {
    EXPECT_EQ(runProbe({"3", "0", "3", "bare", "3", "ends\n", "3", ""}), "bare\nends\n\n");
}

TEST(Logger, ClockPrefixWhenSupervised) {
    // An empty value counts; the clock wins over the timer.
    for (const char* timer : {"0", "1"}) {
        auto out = runProbe({"3", timer, "3", "hello"}, {"SUPERVISOR_ENABLED="});
        // Six fraction digits come from the "%f" in the clock format.
        EXPECT_TRUE(hasShape(out, "####-##-## ##:##:##.###### hello\n")) << out;
    }
}

TEST(Logger, TimerPrefixWithDebug) {
    auto out = runProbe({"3", "1", "3", "hello"});
    // The fraction is left out only when it is exactly zero.
    EXPECT_TRUE(hasShape(out, "[00:00:00.######] hello\n") || out == "[00:00:00] hello\n") << out;
}

TEST(Logger, InProcessThresholdChangeAndLazyMessage) {
    std::ostringstream captured;
    // The sink holds std::clog itself, so swapping its buffer captures the logger's output here.
    auto* old = std::clog.rdbuf(captured.rdbuf());
    int evaluated = 0;
    auto costly = [&] {
        ++evaluated;
        return "costly";
    };
    Logger::threshold_ = 3;
    // The verbose record is dropped at threshold 3 but passes at 4. BOOST_LOG_SEV evaluates the
    // streamed expression only for a record that passes, so costly runs once.
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << costly();
    Logger::threshold_ = 4;
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << costly();
    // Restores the default for the tests that follow.
    Logger::threshold_ = 3;
    // The flush must come before the buffer is restored, since the sink does not flush.
    std::clog.flush();
    std::clog.rdbuf(old);
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(captured.str(), "costly\n");
}

} // namespace
