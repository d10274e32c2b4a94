/*
 * Runs UpgradeHandler::begin on a boost::asio io_context and checks what an upgrade does on disk.
 * That covers extraction into a corvane-upgrade- directory under the temp directory, the mode bits
 * written, hash, size and path checks, launching the install command with its output going to the
 * upgrade log, and removing the package and the directory afterwards. The fixture sends std::clog
 * into a string stream at Debug level so tests can check the text and order of log lines, and
 * TearDown restores both. runToEnd drives the loop until the done callback drops the last handler
 * reference, under a 120-second deadline. Other tests destroy the handler mid-run to see what is
 * left behind.
 */
#include <upgrade/UpgradeHandler.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/PackageBuilder.h>
#include <upgradetest/Shell.h>

#include <base/Logger.h>
#include <upgrade/ZarnUpgradeKey.h>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
using upgradetest::PackageBuilder::fileEntry;
using upgradetest::PackageBuilder::Manifest;

namespace {

class UpgradeHandlerRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        upgradetest::writeFile(root_.file("key.pem"), key_.publicPem());
        ZarnUpgradeKey::useKeyFile(root_.file("key.pem"));
        fs::create_directories(tmp_);
        fs::create_directories(root_.path() / "log");
        // The old text and the 0600 mode let tests tell whether the log was touched. Failed runs
        // must leave "previous log\n" in place, and FullInstall expects the text gone and the mode
        // 0644.
        upgradetest::writeFile(log_.string(), "previous log\n");
        ::chmod(log_.c_str(), 0600);
        savedLevel_ = Logger::level_;
        Logger::level_ = Logger::Debug;
        // rdbuf returns the old buffer, which TearDown puts back. Without that, later tests would
        // write into a stream owned by a destroyed fixture.
        savedClog_ = std::clog.rdbuf(captured_.rdbuf());
    }

    void TearDown() override {
        std::clog.rdbuf(savedClog_);
        Logger::level_ = savedLevel_;
    }

    // Only the temp directory and log are given. ChildOfAFailedLaunchIsReaped passes a third
    // member, a shell path, which this form leaves at its default.
    UpgradeHandler::Paths paths() const { return {tmp_, log_}; }

    std::string package(Manifest const& manifest, std::vector<upgradetest::ZipWriter::Entry> entries,
                        std::string const& at = "") {
        // The signed manifest is put in front of the given entries, so manifest.json is the first
        // entry of the zip.
        entries.insert(entries.begin(),
                       upgradetest::PackageBuilder::manifestEntry(manifest.signedText(key_)));
        // Without at, every call writes the same package.zip, replacing the last one.
        std::string const path = at.empty() ? root_.file("package.zip") : at;
        upgradetest::ZipWriter::writeFile(path, upgradetest::ZipWriter::build(entries));
        return path;
    }

    // Runs an upgrade to its end as the server would: the done callback drops
    // the handler (the last reference, so it is gone then). Returns how often
    // done was called.
    int runToEnd(std::string const& path) {
        // Building the handler can throw, and the exception then fails the test before begin is
        // ever called.
        return runToEnd(std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path, paths()));
    }

    int runToEnd(std::shared_ptr<UpgradeHandler> handler) {
        boost::asio::io_context io;
        // The work guard keeps io.run from returning while the loop has nothing queued, for
        // example while extraction runs elsewhere. It is released only in done.
        auto work = boost::asio::make_work_guard(io);
        boost::asio::steady_timer deadline(io, std::chrono::seconds(120));
        // If the timer fires, the upgrade never called done. The test records a failure and stops
        // the loop instead of hanging. A cancelled wait arrives with an error code and is ignored.
        deadline.async_wait([&](boost::system::error_code const& ec) {
            if (!ec) {
                ADD_FAILURE() << "upgrade did not end";
                io.stop();
            }
        });
        int done = 0;
        // handler is captured by reference, so the reset inside done drops the test's own
        // reference. Once the guard is gone and the deadline cancelled, io.run returns as soon as
        // the remaining handlers finish.
        handler->begin(io, [&] {
            ++done;
            handler.reset();
            deadline.cancel();
            work.reset();
        });
        io.run();
        // This is needed only when the deadline stopped the loop before done ran; otherwise the
        // pointer is already empty.
        handler.reset();
        return done;
    }

    std::vector<std::string> extractionDirs() const {
        std::vector<std::string> dirs;
        for (fs::directory_iterator it(tmp_), end; it != end; ++it) {
            // Only names starting with corvane-upgrade- count, so an empty result means no
            // extraction directory was left behind.
            if (it->path().filename().string().rfind("corvane-upgrade-", 0) == 0) {
                dirs.push_back(it->path().string());
            }
        }
        return dirs;
    }

    std::string logged() const { return captured_.str(); }
    std::string upgradeLog() const { return upgradetest::readFile(log_.string()); }

    TempDir root_;
    fs::path const tmp_ = root_.path() / "tmp";
    fs::path const log_ = root_.path() / "log" / "corvane-upgrade.log";
    upgradetest::CryptoKey key_;
    std::ostringstream captured_;
    std::streambuf* savedClog_ = nullptr;
    Logger::SeverityLevel savedLevel_ = Logger::Info;
};

// The install commands run this as ./bin/tool, and its "tool" line shows up in the upgrade log.
std::string const kScript = "#!/bin/sh\necho tool\n";

// Children of this process that have ended but were never reaped.
std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> zombies;
    for (fs::directory_iterator it("/proc"), end; it != end; ++it) {
        std::string const name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat((it->path() / "stat").string());
        std::string line;
        std::getline(stat, line);
        // "pid (command) state ppid ..."; the command may hold blanks.
        std::size_t const close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        // After the ')' come the one-letter state and the parent PID. For "123 (sh) Z 456 ...",
        // state is 'Z' and parent is 456.
        rest >> state >> parent;
        if (state == 'Z' && parent == ::getpid()) {
            zombies.push_back(std::stoi(name));
        }
    }
    return zombies;
}

} // namespace

TEST_F(UpgradeHandlerRunTest, FullInstall) {
    std::string const readme(20000, 'r');
    std::string const pwdFile = root_.file("pwd");
    Manifest manifest;
    // bin/tool is listed twice in the manifest but stored once in the zip, and the run still logs
    // no warning.
    manifest.file("bin/tool", kScript)
        .file("data/readme.txt", readme)
        .file("sbin/suid", "s")
        .file("empty", "")
        .file("bin/tool", kScript)
        .set("install",
             upgradetest::PackageBuilder::jsonString(
                 "echo out; echo err >&2; stat -c '%a %n' bin/tool data/readme.txt sbin/suid empty; "
                 "./bin/tool; pwd > " +
                 upgradetest::quote(pwdFile) + "; exit 3"));
    std::string const path = package(
        manifest, {fileEntry("bin/tool", kScript, 0755), fileEntry("data/readme.txt", readme, 0640, 0),
                   fileEntry("sbin/suid", "s", 04755), fileEntry("empty", "", 0600, 0)});

    // done runs exactly once even though the script exits with 3.
    EXPECT_EQ(runToEnd(path), 1);

    // The archive's mode bits are unsigned: set-user-ID and the like never come from them.
    EXPECT_EQ(upgradeLog(), "out\nerr\n755 bin/tool\n640 data/readme.txt\n755 sbin/suid\n600 empty\ntool\n");
    struct stat info {};
    ASSERT_EQ(::stat(log_.c_str(), &info), 0);
    // The log ends up 0644 although SetUp left it 0600.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    std::string const dir = upgradetest::readFile(pwdFile);
    // The pwd output shows that the command ran inside a corvane-upgrade- directory under tmp_.
    EXPECT_EQ(dir.rfind((tmp_ / "corvane-upgrade-").string(), 0), 0u) << dir;
    EXPECT_TRUE(extractionDirs().empty());
    EXPECT_FALSE(fs::exists(path));

    std::string const text = logged();
    std::size_t const extracting = text.find("debug: [UpgradeHandler] Extracting 'bin/tool'\n");
    std::size_t const launching = text.find("debug: [UpgradeHandler] Launching upgrade script\n");
    std::size_t const exited = text.find("debug: [UpgradeHandler] Upgrade script exited 3\n");
    std::size_t const cleaning =
        text.find("debug: [UpgradeHandler] Cleaning up \"" + dir.substr(0, dir.size() - 1) + "\"\n");
    EXPECT_NE(extracting, std::string::npos) << text;
    // The checks require extraction before launch, launch before the exit line, and cleanup after
    // it.
    EXPECT_LT(extracting, launching) << text;
    EXPECT_LT(launching, exited) << text;
    EXPECT_NE(cleaning, std::string::npos) << text;
    EXPECT_LT(exited, cleaning) << text;
    // A nonzero exit status is logged at debug level, not as a warning.
    EXPECT_EQ(text.find("warn"), std::string::npos) << text;
}

TEST_F(UpgradeHandlerRunTest, ExitBySignalIsLoggedAsItsNumber) {
    // The shell kills itself, so the command ends by signal instead of exiting.
    std::string const path = package(Manifest().set("install", "\"kill -9 $$\""), {});
    EXPECT_EQ(runToEnd(path), 1);
    // The signal number 9 is reported in the same "exited" line as an exit status would be.
    EXPECT_NE(logged().find("Upgrade script exited 9\n"), std::string::npos) << logged();
    EXPECT_TRUE(extractionDirs().empty());
}

TEST_F(UpgradeHandlerRunTest, InstallCommandGetsDefaultSigpipe) {
    std::string const path = package(Manifest().set("install", "\"grep SigIgn /proc/self/status\""), {});
    // SIGPIPE is ignored only around this run, so the command can show that an ignored disposition
    // inherited from the parent is reset to the default.
    auto const previous = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(runToEnd(path), 1);
    ::signal(SIGPIPE, previous);
    std::string const status = upgradeLog();
    // The grep line is the only text in the log, so it starts with "SigIgn:".
    ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
    // The 7 characters of "SigIgn:" are skipped, and stoull skips the tab that follows. The field
    // is a hex mask in which signal n is bit n - 1; on Linux SIGPIPE is 13, so it is bit 12
    // (0x1000).
    unsigned long long const ignored = std::stoull(status.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST_F(UpgradeHandlerRunTest, HashFailureHalfWayCleansUp) {
    Manifest manifest;
    manifest.file("a", "first").file("b", "second one??").file("c", "third");
    std::string const path =
        package(manifest,
                {fileEntry("a", "first"), fileEntry("b", "second one!!", 0644, 0), fileEntry("c", "third")});
    EXPECT_EQ(runToEnd(path), 1);

    std::string const text = logged();
    EXPECT_NE(text.find("warn: [CorvaneServer] Upgrade - file hash does not match manifest\n"),
              std::string::npos)
        << text;
    // b is extracted and found bad, c is never reached, and the script never launches. The old log
    // text and the absence of extraction directories show that nothing ran and everything was
    // cleaned up.
    EXPECT_NE(text.find("Extracting 'b'"), std::string::npos);
    EXPECT_EQ(text.find("Extracting 'c'"), std::string::npos);
    EXPECT_EQ(text.find("Launching upgrade script"), std::string::npos);
    EXPECT_NE(text.find("Cleaning up "), std::string::npos);
    EXPECT_TRUE(extractionDirs().empty());
    EXPECT_EQ(upgradeLog(), "previous log\n");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(UpgradeHandlerRunTest, RunFailures) {
    auto files = [](std::string const& name, std::string const& data) { return Manifest().file(name, data); };
    upgradetest::ZipWriter::Entry noMode = fileEntry("plain", "data");
    // A mode of 0 carries no file-type bits and is refused as non-regular.
    noMode.mode = 0;
    upgradetest::ZipWriter::Entry link = fileEntry("link", "/etc/passwd");
    // 0120777 is the standard symbolic-link type with 0777, so the entry's data would be a link
    // target.
    link.mode = 0120777;
    struct Case {
        char const* what;
        Manifest manifest;
        std::vector<upgradetest::ZipWriter::Entry> entries;
        std::string error;
    } const cases[] = {
        {"../x", files("../x", "x"), {fileEntry("../x", "x")}, "Upgrade package contains an invalid path"},
        {"a/../../x",
         files("a/../../x", "x"),
         {fileEntry("a/../../x", "x")},
         "Upgrade package contains an invalid path"},
        {"/etc/x",
         files("/etc/x", "x"),
         {fileEntry("/etc/x", "x")},
         "Upgrade package contains an invalid path"},
        {"a/.. names the directory",
         files("a/..", "x"),
         {fileEntry("a/..", "x")},
         "Upgrade package contains an invalid path"},
        {"NUL inside the name",
         files(std::string("x\0y", 3), "x"),
         {fileEntry(std::string("x\0y", 3), "x")},
         "Upgrade package contains an invalid path"},
        {"entry missing",
         files("absent", "x"),
         {fileEntry("present", "x")},
         "Upgrade package is missing a file defined by the manifest"},
        {"size differs",
         Manifest().set("files",
                        "{\"f\":{\"hash\":\"" + upgradetest::sha512Base64("four") + "\",\"size\":5}}"),
         {fileEntry("f", "four")},
         "Upgrade package file size differs from manifest"},
        {"size not a whole number",
         Manifest().set("files",
                        "{\"f\":{\"hash\":\"" + upgradetest::sha512Base64("four") + "\",\"size\":4.5}}"),
         {fileEntry("f", "four")},
         "Upgrade package file size differs from manifest"},
        {"no mode bits",
         files("plain", "data"),
         {noMode},
         "Upgrade package manifest points to a non-regular file"},
        {"symbolic link",
         files("link", "/etc/passwd"),
         {link},
         "Upgrade package manifest points to a non-regular file"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The captured text is cleared so each case's search sees only its own run.
        captured_.str("");
        std::string const path = package(c.manifest, c.entries);
        EXPECT_EQ(runToEnd(path), 1);
        EXPECT_NE(logged().find("warn: [CorvaneServer] " + c.error + "\n"), std::string::npos) << logged();
        EXPECT_TRUE(extractionDirs().empty());
        EXPECT_EQ(upgradeLog(), "previous log\n");
        EXPECT_FALSE(fs::exists(path));
        // The escaping names would land at x in root_ or tmp_. Neither file may exist after the
        // run.
        EXPECT_FALSE(fs::exists(root_.path() / "x"));
        EXPECT_FALSE(fs::exists(tmp_ / "x"));
    }
}

TEST_F(UpgradeHandlerRunTest, LaunchFailureEndsTheUpgrade) {
    // With the log directory gone, the log cannot be opened, so the launch fails before the
    // command runs, and the touch file must not exist. done still comes once and the extraction
    // directory is removed.
    fs::remove_all(root_.path() / "log");
    std::string const ran = root_.file("ran");
    std::string const path =
        package(Manifest().set("install",
                               upgradetest::PackageBuilder::jsonString("touch " + upgradetest::quote(ran))),
                {});
    EXPECT_EQ(runToEnd(path), 1);
    EXPECT_NE(logged().find("warn: [CorvaneServer] Failed to open upgrade log " + log_.string() +
                            ": No such file or directory\n"),
              std::string::npos)
        << logged();
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_TRUE(extractionDirs().empty());
}

// The shell cannot be executed: the child has been forked and fails; it is
// reaped at once, not left a zombie until the daemon ends.
TEST_F(UpgradeHandlerRunTest, ChildOfAFailedLaunchIsReaped) {
    std::string const path = package(Manifest(), {});
    auto handler = std::make_shared<UpgradeHandler>(
        UpgradeHandler::UseCreate{}, path, UpgradeHandler::Paths{tmp_, log_, root_.path() / "no-such-shell"});
    EXPECT_EQ(runToEnd(std::move(handler)), 1);
    EXPECT_NE(logged().find("warn: [CorvaneServer] execve failed: No such file or directory\n"),
              std::string::npos)
        << logged();
    // The failed child must have been reaped by the time done returns, so no zombie child of this
    // process is found.
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_TRUE(extractionDirs().empty());
}

// After the check the package is read only through the file that was opened,
// and only that file is deleted, from the directory it was found in.
TEST_F(UpgradeHandlerRunTest, PackageChangedAfterItsCheck) {
    fs::path const incoming = root_.path() / "incoming";
    fs::path const moved = root_.path() / "moved";
    fs::path const victim = root_.path() / "victim";
    fs::create_directories(incoming);
    fs::create_directories(victim);
    upgradetest::writeFile((victim / "package.zip").string(), "not to be deleted");
    std::string const installed = root_.file("installed");
    Manifest manifest;
    manifest.file("payload", "checked payload")
        .set("install",
             upgradetest::PackageBuilder::jsonString("cp payload " + upgradetest::quote(installed)));
    std::string const path =
        package(manifest, {fileEntry("payload", "checked payload")}, (incoming / "package.zip").string());

    {
        SCOPED_TRACE("directory swapped for a link");
        auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path, paths());
        // After the constructor's checks, the directory holding the package is moved away and
        // replaced by a link to victim, which holds another package.zip. The run must still
        // install the checked payload, delete the original file at its new place in moved, and
        // leave victim's file alone.
        fs::rename(incoming, moved);
        fs::create_directory_symlink(victim, incoming);
        EXPECT_EQ(runToEnd(std::move(handler)), 1);
        EXPECT_EQ(upgradetest::readFile(installed), "checked payload");
        EXPECT_EQ(upgradetest::readFile((victim / "package.zip").string()), "not to be deleted");
        EXPECT_FALSE(fs::exists(moved / "package.zip"));
    }
    {
        SCOPED_TRACE("file replaced");
        fs::remove(incoming);
        fs::rename(moved, incoming);
        package(manifest, {fileEntry("payload", "checked payload")}, path);
        auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path, paths());
        upgradetest::writeFile(root_.file("other"), "another file");
        // The rename swaps in a different file under the checked name after construction. The
        // handler must leave it in place and warn instead of deleting it.
        fs::rename(root_.file("other"), path);
        captured_.str("");
        EXPECT_EQ(runToEnd(std::move(handler)), 1);
        EXPECT_EQ(upgradetest::readFile(path), "another file");
        EXPECT_NE(logged().find("warn: [UpgradeHandler] Upgrade package \"" + path +
                                "\" was replaced after its checks; left in place\n"),
                  std::string::npos)
            << logged();
    }
}

TEST_F(UpgradeHandlerRunTest, NamesResolveBelowTheDirectory) {
    std::string const found = root_.file("found");
    Manifest manifest;
    // a/../b must resolve to b and ./c//d to c/d, and the find output shows that no a directory
    // was created.
    manifest.file("a/../b", "b")
        .file("./c//d", "d")
        .set("install",
             upgradetest::PackageBuilder::jsonString("find . | sort > " + upgradetest::quote(found)));
    std::string const path = package(manifest, {fileEntry("a/../b", "b"), fileEntry("./c//d", "d")});
    EXPECT_EQ(runToEnd(path), 1);
    EXPECT_EQ(upgradetest::readFile(found), ".\n./b\n./c\n./c/d\n");
}

TEST_F(UpgradeHandlerRunTest, RemovesOnlyOwnStaleEntries) {
    fs::path const outside = root_.path() / "outside";
    fs::create_directories(outside);
    upgradetest::writeFile((outside / "keep").string(), "keep");
    fs::create_directories(tmp_ / "corvane-upgrade-old" / "inner");
    upgradetest::writeFile((tmp_ / "corvane-upgrade-old" / "inner" / "file").string(), "x");
    upgradetest::writeFile((tmp_ / "corvane-upgrade-file").string(), "x");
    fs::create_symlink(outside, tmp_ / "corvane-upgrade-link");
    fs::create_directories(tmp_ / "corvane-upgrade-foreign");
    // Changing a file's owner to another user needs privilege, so this ASSERT fails unless the
    // test runs with it.
    ASSERT_EQ(::chown((tmp_ / "corvane-upgrade-foreign").c_str(), 65534, 65534), 0);
    upgradetest::writeFile((tmp_ / "other").string(), "x");

    // Stale entries are removed during the run of an unrelated empty package.
    EXPECT_EQ(runToEnd(package(Manifest(), {})), 1);

    // symlink_status does not follow links, so these check that the name itself is gone. A
    // followed corvane-upgrade-link would also have taken outside/keep.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "corvane-upgrade-old")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "corvane-upgrade-file")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "corvane-upgrade-link")));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    // An entry with the prefix but owned by another user is kept, and so is a name without the
    // prefix.
    EXPECT_TRUE(fs::exists(tmp_ / "corvane-upgrade-foreign"));
    EXPECT_TRUE(fs::exists(tmp_ / "other"));
    EXPECT_NE(logged().find("debug: [UpgradeHandler] Removing stale \"corvane-upgrade-old\"\n"),
              std::string::npos)
        << logged();
}

TEST_F(UpgradeHandlerRunTest, HandlerGoingWhileTheCommandRuns) {
    std::string const pidFile = root_.file("pid");
    std::string const path = package(
        Manifest().set("install", upgradetest::PackageBuilder::jsonString(
                                      "echo $$ > " + upgradetest::quote(pidFile) + "; exec sleep 100")),
        {});
    int done = 0;
    {
        boost::asio::io_context io;
        auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path, paths());
        // The callback only counts. The test keeps its own reference so it can drop the handler
        // while the command runs.
        handler->begin(io, [&] { ++done; });
        boost::asio::steady_timer poll(io);
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::function<void()> wait = [&] {
            // The shell creates the file before echo writes to it, so a non-empty size is needed
            // to be sure the whole PID is there.
            if (fs::exists(pidFile) && fs::file_size(pidFile) > 0) {
                io.stop();
                return;
            }
            // The ASSERT leaves only the lambda, and with no timer rearmed, io.run can then
            // return.
            ASSERT_LT(std::chrono::steady_clock::now(), limit);
            poll.expires_after(std::chrono::milliseconds(10));
            poll.async_wait([&](boost::system::error_code const&) { wait(); });
        };
        wait();
        io.run();
        pid_t const pid = std::stoi(upgradetest::readFile(pidFile));

        // Dropping the handler while the command runs deletes the package but keeps the extraction
        // directory, which the command still uses. The process stays alive, which kill with signal
        // 0 shows.
        handler.reset();
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(extractionDirs().size(), 1u);
        EXPECT_EQ(::kill(pid, 0), 0);

        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The loop was stopped and never run again, so done was never called, and the directory the
    // command ran in is left behind.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(extractionDirs().size(), 1u);
}

TEST_F(UpgradeHandlerRunTest, StoppingDuringExtraction) {
    // 24 << 20 is 25165824 bytes, large enough that extraction is unlikely to finish before the
    // reset.
    std::string const big(24u << 20, 'b');
    Manifest manifest;
    manifest.file("big", big).file("bad", "expected");
    // "actual" does not hash to the manifest's "expected". Even if the worker got past big before
    // the reset, the script could not run, so the old log text stays the same either way.
    std::string const path = package(manifest, {fileEntry("big", big, 0644, 0), fileEntry("bad", "actual")});
    int done = 0;
    {
        boost::asio::io_context io;
        auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, path, paths());
        handler->begin(io, [&] { ++done; });
        handler.reset(); // joins the worker, which stops early
        EXPECT_TRUE(extractionDirs().empty());
        EXPECT_FALSE(fs::exists(path));
    }
    // io.run is never called, so done cannot run whatever point the worker had reached.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(upgradeLog(), "previous log\n");
}
