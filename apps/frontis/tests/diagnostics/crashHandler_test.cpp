/*
 * Runs the crash probe as a child process for each scenario and checks what the crash handler
 * leaves behind: the exit status, the signal line on standard output, the dump file's type, mode
 * and frame list, and what the next start prints when it finds that dump. The CrashHandler fixture
 * owns a temporary directory. Its probe() puts --dump with the fixture's dump path in front of the
 * arguments, runs the program named by CRASH_PROBE, and collects the output through files it then
 * deletes. framesOf parses a dump as host-order 64-bit words ended by a zero word, and words
 * builds such bytes for dumps planted by hand. The report tests expect a banner, one line per
 * frame, an end banner, and the dump moved to its .last copy.
 */
#include <diagnostics/crashHandler.h>

#include <testkit/ChildProcess.h>
#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Report output starts with this line and ends with kEndBanner, thirty '!' and a newline; the
// frame lines lie between the two.
std::string const kBanner = "!!!! Previous run crashed !!!!\n";
std::string const kEndBanner = std::string(30, '!') + "\n";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an error, so the checks on it fail by comparison.
std::string readFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's contents with the bytes as given, creating the file if needed.
void writeFile(fs::path const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lays the values out as raw 8-byte words in host byte order, the layout framesOf reads back:
// words({0x1000, 0}) gives 16 bytes, the last eight all zero.
std::string words(std::vector<std::uint64_t> const& values) {
    return std::string(reinterpret_cast<char const*>(values.data()), values.size() * 8);
}

// The frame addresses of a dump the handler wrote; fails the test when the
// file is not one.
std::vector<std::uint64_t> framesOf(std::string const& dump) {
    std::vector<std::uint64_t> frames;
    // A written dump is a whole number of words, holds at least one frame and the zero end word,
    // and is no longer than kCrashDumpMaxBytes.
    EXPECT_EQ(dump.size() % 8, 0u);
    EXPECT_GE(dump.size(), 16u);
    EXPECT_LE(dump.size(), kCrashDumpMaxBytes);
    for (std::size_t i = 0; i + 8 <= dump.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, dump.data() + i, 8);
        // Only the final word is expected to be zero and every earlier one is a frame, so a
        // 24-byte dump gives two frames.
        if (i + 8 == dump.size())
            EXPECT_EQ(word, 0u) << "the last word ends the list";
        else
            frames.push_back(word);
    }
    for (auto frame : frames)
        EXPECT_NE(frame, 0u);
    return frames;
}

// Counts newline characters, so a last line without one is not counted.
std::size_t countLines(std::string const& text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// A temporary directory for the dump and the probe's output.
class CrashHandler : public ::testing::Test {
protected:
    // Outcome of one probe run. exitStatus stays -1 when the child could not be run or waited for,
    // because probe() then returns early or catches the exception.
    struct Run {
        int exitStatus = -1; // -signal when a signal ended it
        std::string out;
        std::string err;
    };

    // Runs the probe with the dump path (unless withDump is false) and the arguments.
    Run probe(std::vector<std::string> args, bool withDump = true) {
        // Without this variable the run is reported as a test failure and an empty Run is
        // returned.
        char const* program = std::getenv("CRASH_PROBE");
        if (program == nullptr) {
            ADD_FAILURE() << "CRASH_PROBE is not set";
            return {};
        }
        // Leaving the dump path out lets a test check the handler with no dump path at all.
        if (withDump)
            args.insert(args.begin(), {"--dump", dump.string()});
        testkit::ChildProcess::Setup setup;
        setup.argv = {program};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.out = setup.err = testkit::ChildProcess::Output::File;
        setup.outFile = dir / "probe.out";
        setup.errFile = dir / "probe.err";
        Run run;
        try {
            testkit::Finished const finished = testkit::ChildProcess(setup).wait();
            // A child ended by signal N is stored as -N, so a status of 245 means a normal exit
            // with that status, not a kill by signal 11.
            run.exitStatus = finished.signal != 0 ? -finished.signal : finished.status;
            run.out = finished.out;
            run.err = finished.err;
        } catch (std::exception const& e) {
            ADD_FAILURE() << e.what();
        }
        // The output files are deleted so that the directory holds only what the handler wrote;
        // WithoutADumpPathOnlyTheSignalIsReported relies on it being empty.
        fs::remove(setup.outFile);
        fs::remove(setup.errFile);
        return run;
    }

    // dir, dump and last are initialised from folder, so folder must stay declared before them.
    testkit::TemporaryDirectory folder{"crash_handler"};
    fs::path const dir = folder.path();
    fs::path const dump = dir / "frontis.crash.dmp";
    fs::path const last = dir / "frontis.crash.dmp.last";
};

// Each case raises or provokes one signal. The handler must end the process with status 256 minus
// the signal number (SIGSEGV, 11, gives 245) after printing the signal line and writing a dump
// with mode 0600.
TEST_F(CrashHandler, EachCrashLeavesADumpAndEndsWithItsStatus) {
    struct Case {
        char const* action;
        int signal;
    } const cases[] = {
        {"raise:6", SIGABRT},  {"raise:8", SIGFPE}, {"raise:4", SIGILL}, {"raise:11", SIGSEGV},
        {"raise:7", SIGBUS},   {"segv", SIGSEGV},   {"bus", SIGBUS},     {"thread-segv", SIGSEGV},
        {"overflow", SIGSEGV}, {"abort", SIGABRT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        Run const run = probe({c.action});
        EXPECT_EQ(run.exitStatus, 256 - c.signal) << run.err;
        EXPECT_EQ(run.out, "!!! Signal " + std::to_string(c.signal) + " !!!!\n");
        struct stat status {};
        // lstat rather than stat, so that a symbolic link at the dump path would fail the
        // regular-file check.
        ASSERT_EQ(::lstat(dump.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_FALSE(framesOf(readFile(dump)).empty());
        // Removed so that the next case starts without a dump.
        fs::remove(dump);
    }
}

// With no dump path the handler still prints the signal line and exits with 245, and it creates
// nothing in the directory.
TEST_F(CrashHandler, WithoutADumpPathOnlyTheSignalIsReported) {
    Run const run = probe({"raise:11"}, false);
    EXPECT_EQ(run.exitStatus, 245);
    EXPECT_EQ(run.out, "!!! Signal 11 !!!!\n");
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(CrashHandler, DebugPrintsTheFramesAfterTheSignalLine) {
    // --no-core makes the probe set the hard core limit to 0 as well. The expected output is the
    // signal line followed by each frame of the dump, numbered from 0 in a width of two and
    // printed as 16 upper-case hex digits.
    Run const run = probe({"--debug", "--no-core", "raise:8"});
    EXPECT_EQ(run.exitStatus, 248);
    auto const frames = framesOf(readFile(dump));
    std::string expected = "!!! Signal 8 !!!!\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%2zu# 0x%016llX\n", i, static_cast<unsigned long long>(frames[i]));
        expected += line;
    }
    EXPECT_EQ(run.out, expected);
}

TEST_F(CrashHandler, APlantedLinkAtTheDumpPathIsNotFollowed) {
    fs::path const victim = dir / "victim";
    fs::path const absent = dir / "absent";
    // One case is a link to an existing file and one is a dangling link. In both, the handler must
    // put a regular file at the dump path, leave the victim's contents alone and not create the
    // link's target.
    for (fs::path const& target : {victim, absent}) {
        SCOPED_TRACE(target.filename());
        if (target == victim)
            writeFile(victim, "keep me");
        fs::create_symlink(target, dump);
        Run const run = probe({"raise:11"});
        EXPECT_EQ(run.exitStatus, 245);
        EXPECT_EQ(fs::symlink_status(dump).type(), fs::file_type::regular);
        // Called only for its checks: the new file must parse as a valid dump.
        framesOf(readFile(dump));
        fs::remove(dump);
    }
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(absent));
}

TEST_F(CrashHandler, TheNextStartReportsTheDumpOnceAndKeepsItsLastCopy) {
    ASSERT_EQ(probe({"raise:11"}).exitStatus, 245);
    std::string const bytes = readFile(dump);
    std::size_t const frames = framesOf(bytes).size();

    // A start with no crash action finds the dump, prints it between the banners and moves it to
    // the .last path.
    Run const report = probe({"report"});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
    ASSERT_GE(report.out.size(), kBanner.size() + kEndBanner.size());
    EXPECT_EQ(report.out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(report.out.substr(report.out.size() - kEndBanner.size()), kEndBanner);
    std::string const body =
        report.out.substr(kBanner.size(), report.out.size() - kBanner.size() - kEndBanner.size());
    EXPECT_EQ(countLines(body), frames) << body;
    std::istringstream lines(body);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index)
        EXPECT_EQ(line.rfind((index < 10 ? " " : "") + std::to_string(index) + "# ", 0), 0u) << line;
    EXPECT_FALSE(fs::exists(dump));
    EXPECT_EQ(readFile(last), bytes);

    // With the dump gone, the second start prints nothing and the .last copy is unchanged.
    Run const quiet = probe({"report"});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(readFile(last), bytes);
}

// For dumps written by hand, the report reads words until the first zero word or the end of the
// file and drops a trailing part shorter than eight bytes. It prints the two banner lines plus one
// line per frame. The largest case, 128 frames and the end word, is 1032 bytes.
TEST_F(CrashHandler, ShortOrUnendedDumpsPrintTheirFrames) {
    struct Case {
        char const* name;
        std::string bytes;
        std::size_t frames;
    } const cases[] = {
        {"empty", "", 0},
        {"only the end word", words({0}), 0},
        {"fewer than eight bytes", "\x01\x02\x03", 0},
        {"zero first", words({0, 0x1234, 0}), 0},
        {"three frames", words({0x1000, 0x2000, 0x3000, 0}), 3},
        {"no end word, a torn last one", words({0x1000, 0x2000}) + "\x01\x02", 2},
        {"words after the end", words({0x1000, 0, 0x2000, 0}), 1},
        {"the largest dump", words(std::vector<std::uint64_t>(128, 0x1000)) + words({0}), 128},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dump, c.bytes);
        Run const run = probe({"report"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_GE(run.out.size(), kBanner.size() + kEndBanner.size()) << run.out;
        EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
        EXPECT_EQ(countLines(run.out), c.frames + 2) << run.out;
        // Whatever the file held, it is kept byte for byte as the .last copy.
        EXPECT_EQ(readFile(last), c.bytes);
    }
}

// Anything at the dump path that is a link, is not a regular file, or is longer than 1032 bytes is
// left in place and named on standard error with the reason. Nothing of it is printed or copied to
// .last.
TEST_F(CrashHandler, WhatIsNotOurOwnDumpIsIgnored) {
    std::string const valid = words({0x1000, 0});
    fs::path const target = dir / "target";
    struct Case {
        char const* name;
        std::function<void()> plant;
        std::string reason;
    } const cases[] = {
        {"a link to a dump",
         [&] {
             writeFile(target, valid);
             fs::create_symlink(target, dump);
         },
         "it is a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(dump.c_str(), 0600), 0); }, "not a regular file"},
        {"a directory", [&] { fs::create_directory(dump); }, "not a regular file"},
        {"one word too many", [&] { writeFile(dump, words(std::vector<std::uint64_t>(130, 0x1000))); },
         "1040 bytes, more than a dump's 1032"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        Run const run = probe({"report"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Ignoring crash dump '" + dump.string() + "': " + c.reason), std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(dump)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(last)));
        fs::remove(dump);
    }
    // Removing the link at the dump path leaves its target, whose contents the report must not
    // have changed.
    EXPECT_EQ(readFile(target), valid);
}

// Only root can give the file to uid 65534, so other users skip this test. The report must name
// that owner and leave the file where it is.
TEST_F(CrashHandler, ADumpOfAnotherUserIsIgnored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    writeFile(dump, words({0x1000, 0}));
    ASSERT_EQ(::chown(dump.c_str(), 65534, 65534), 0);
    Run const run = probe({"report"});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Ignoring crash dump '" + dump.string() + "': owned by user 65534"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(dump));
}

// A non-empty directory at the .last path makes the move fail. The report still prints the banner,
// the one frame and the end banner (three lines), and the dump stays in place.
TEST_F(CrashHandler, AFailedRenameStillReports) {
    writeFile(dump, words({0x1000, 0}));
    fs::create_directories(last / "occupied");
    Run const run = probe({"report"});
    EXPECT_EQ(countLines(run.out), 3u) << run.out;
    EXPECT_EQ(run.out.substr(0, kBanner.size()), kBanner);
    EXPECT_TRUE(fs::exists(dump));
}

// The probe always sets the soft core limit to 0, and --debug lifts it back to the hard limit.
// --no-core first drops the hard limit to 0, so there is nothing to lift. A hard limit of 0 in the
// test's own process would make the first two runs look alike, hence the skip.
TEST_F(CrashHandler, DebugRaisesTheSoftCoreLimitToTheHardOne) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    if (own.rlim_max == 0)
        GTEST_SKIP() << "the hard core-dump limit is 0 here";
    std::string const hard = std::to_string(own.rlim_max);
    EXPECT_EQ(probe({"--debug", "limits"}).out, "core " + hard + " " + hard + "\n");
    EXPECT_EQ(probe({"limits"}).out, "core 0 " + hard + "\n");
    EXPECT_EQ(probe({"--debug", "--no-core", "limits"}).out, "core 0 0\n");
}

} // namespace
