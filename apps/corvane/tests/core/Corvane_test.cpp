// The built program, run as a child process: its command line, client mode
// and the daemon's start, signals and end.
#include <coretest/Daemon.h>
#include <coretest/Program.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <networktest/Files.h>
#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/PackageBuilder.h>

#include <rpc/RpcFrame.h>
#include <upgrade/UniqueFd.h>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
using coretest::Finished;
using coretest::Program;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Expected start of the usage text; only this prefix is compared, since the option list after it
// is checked separately.
std::string usage() {
    return "Usage: " + coretest::programPath() + " [options] <command>\n\nAllowed options:\n";
}

// Counts newline characters, so a single error line that ends in '\n' gives 1 and a message split
// over two lines gives 2.
std::size_t lineCount(std::string const& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test gets a fresh temporary directory as its working directory, and the daemon's socket
// lives inside it, so tests never share a socket.
class CorvaneProgramTest : public ::testing::Test {
protected:
    std::string socket() const { return (dir_ / "corvane.sok").string(); }

    // Starts the daemon with `args` and waits until it answers.
    std::unique_ptr<Program> startDaemon(std::vector<std::string> const& args) {
        // The program starts in the temporary directory with `args` and runs while the test polls
        // it.
        auto daemon = std::make_unique<Program>(dir_.path(), args);
        // The wait also ends if the daemon exits, so a daemon that fails to start is reported at
        // once, with its stderr, instead of after a full timeout.
        bool const ready =
            coretest::waitUntil([&] { return coretest::answersPing(socket()) || !daemon->running(); });
        // `ready` alone is not enough, because it is also true when the daemon has already exited.
        EXPECT_TRUE(ready && daemon->running()) << daemon->err();
        return daemon;
    }

    // Ends it with `signal`; expects status 0 and the socket file gone.
    Finished stopDaemon(Program& daemon, int signal = SIGTERM) {
        // The signal is sent first and `wait` then collects the exit status and both output
        // streams.
        daemon.signal(signal);
        Finished const finished = daemon.wait();
        EXPECT_EQ(finished.status, 0) << finished.err;
        // `symlink_status` does not follow links, so this fails on anything left at the path, even
        // a link whose target is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket()))) << socket();
        return finished;
    }

    // Runs the program in client mode against this test's socket; `words` are the method name and
    // then its optional JSON params.
    Finished client(std::vector<std::string> const& words) {
        // The socket option comes before the words, so a word can never be taken as the socket
        // path.
        std::vector<std::string> args{"--socket", socket()};
        args.insert(args.end(), words.begin(), words.end());
        return coretest::run(dir_.path(), args);
    }

    // Removed with its contents when the fixture is destroyed, which also removes any leftover
    // socket file.
    TempDir dir_;
};

} // namespace

TEST_F(CorvaneProgramTest, CommandLineWithoutAServer) {
    // No server listens here, so any case that gets as far as connecting fails with the same
    // `connect` error.
    std::string const missing = (dir_ / "missing.sok").string();
    std::string const connectFailed = "error: connect: No such file or directory\n";
    struct Case {
        std::vector<std::string> args;
        std::string out; // exact, or with "usage" the usage text's start
        std::string err; // exact, or after "error: " one line containing this
        bool errIsLine = false;
    } const cases[] = {
        {{}, "usage", ""},
        {{"--help", "--daemon", "ping"}, "usage", ""},
        {{"-d", "--socket", socket(), "ping"},
         "usage",
         "Unexpected command specified with daemon mode (-d)\n"},
        {{"--version"}, "0.00.1\n", ""},
        {{"-V", "--socket", missing, "ping"}, "0.00.1\n", connectFailed},
        {{"--socket", missing, "ping"}, "", connectFailed},
        {{"--sock", missing, "ping", "{}", "more"}, "", connectFailed},
        {{"--socket", missing, "ipAddress", "yes"}, "", "failed to parse parameter - ", true},
        {{"--socket", std::string(108, 's'), "ping"}, "", "File name too long\n", true},
        {{"ping", "--socket"}, "", "socket", true},
        {{"--daemon=1"}, "", "daemon", true},
        {{"-d", "--upgrade-key"}, "", "upgrade-key", true},
        {{"--frobnicate", "ping"}, "", "frobnicate", true},
        {{"--socket", missing, "--socket", missing, "ping"}, "", "socket", true},
        {{"--debug", "--debug", "ping"}, "", "debug", true},
        {{"--help", "--help"}, "", "help", true},
        {{"--ver", "ping"}, "", "ambiguous", true},
    };
    // Every case must exit with status 1: a parse error, help, version without a command, and a
    // failed connection all count as failures. `--sock` is taken as an abbreviation of `--socket`,
    // while `--ver` matches both `--version` and `--verbose` and is rejected as ambiguous. A path
    // of 108 characters leaves no room for the terminating NUL in `sun_path` (108 bytes on Linux).
    for (auto const& c : cases) {
        // The argument list, printed, names the failing case in each message.
        std::string const name = ::testing::PrintToString(c.args);
        Finished const finished = coretest::run(dir_.path(), c.args);
        EXPECT_EQ(finished.status, 1) << name;
        if (c.out == "usage") {
            EXPECT_THAT(finished.out, StartsWith(usage())) << name;
        } else {
            EXPECT_EQ(finished.out, c.out) << name;
        }
        // For parser errors only a fragment is fixed, such as the option's name; the rest of the
        // wording is left open, but it must still be one line beginning with "error: ".
        if (c.errIsLine) {
            EXPECT_THAT(finished.err, AllOf(StartsWith("error: "), HasSubstr(c.err))) << name;
            EXPECT_EQ(lineCount(finished.err), 1u) << name << finished.err;
        } else {
            EXPECT_EQ(finished.err, c.err) << name;
        }
    }
}

TEST_F(CorvaneProgramTest, UsageListsTheOptions) {
    // `--help` also exits with status 1, the same as the usage shown for a bad command line.
    Finished const finished = coretest::run(dir_.path(), {"--help"});
    EXPECT_EQ(finished.status, 1);
    for (char const* option : {"--help", "-V [ --version ]", "-v [ --verbose ]", "--debug", "-d [ --daemon ]",
                               "--socket arg (=/run/corvane.sok)", "--upgrade-key FILE"}) {
        EXPECT_THAT(finished.out, HasSubstr(option));
    }
    ASSERT_THAT(finished.out, StartsWith(usage()));
    // The header itself contains "<command>", so only the text after it is checked; the option
    // list must not offer a command option.
    EXPECT_THAT(finished.out.substr(usage().size()), Not(HasSubstr("command")));
}

TEST_F(CorvaneProgramTest, PingRoundTrip) {
    // One daemon serves every case in turn; stopping it at the end also proves it outlived the
    // failing requests.
    auto daemon = startDaemon({"--daemon", "--socket", socket()});
    struct Case {
        std::vector<std::string> words;
        std::string out;
        int status;
        std::string err;
    } const cases[] = {
        {{"ping"}, "\"pong\"", 0, ""},
        {{"ping", "[1,{\"a\":null}]", "ignored"}, "\"pong\"", 0, ""},
        {{"noSuchMethod"}, "", 1, "error: No such method\n"},
        {{"upgrade", "{}"}, "", 1, "error: Missing filename string\n"},
    };
    for (auto const& c : cases) {
        // Client output is the JSON result on stdout with no newline; a server error comes back as
        // one "error: " line with status 1. In the second case the second word is parsed as JSON
        // params and the third is ignored.
        Finished const finished = client(c.words);
        EXPECT_EQ(finished.status, c.status) << c.words[0];
        EXPECT_EQ(finished.out, c.out) << c.words[0];
        EXPECT_EQ(finished.err, c.err) << c.words[0];
    }
    Finished const stopped = stopDaemon(*daemon);
    EXPECT_EQ(stopped.out, "");
    // The stderr log opens with the version banner and its underline; without `-v` no line
    // mentions debug.
    EXPECT_THAT(stopped.err, StartsWith("info: Corvane v0.00.1\ninfo: ===============\n"));
    EXPECT_THAT(stopped.err, HasSubstr("info: [CorvaneServer] Exiting (signal 15)\n"));
    EXPECT_THAT(stopped.err, Not(HasSubstr("debug")));
}

// SIGHUP changes nothing; SIGINT and SIGTERM end the daemon with status 0.
TEST_F(CorvaneProgramTest, Signals) {
    struct Case {
        std::vector<std::string> options;
        int stop;
        bool debugLines;
        std::string out;
    } const cases[] = {
        {{"--daemon"}, SIGTERM, false, ""},
        {{"-d", "-v"}, SIGINT, true, ""},
        {{"-dvvv", "--daemon"}, SIGTERM, true, ""},
        // Only the mode of the other options follows the version.
        {{"-V", "-vv", "-d"}, SIGINT, false, "0.00.1\n"},
    };
    // Each case starts its own daemon on the same socket path; `stopDaemon` checks that the file
    // is gone before the next case binds it.
    for (auto const& c : cases) {
        std::string const name = ::testing::PrintToString(c.options);
        std::vector<std::string> args = c.options;
        args.push_back("--socket");
        args.push_back(socket());
        auto daemon = startDaemon(args);
        // Each SIGHUP is followed by a ping, so the daemon must still answer after each hangup and
        // not just survive it.
        for (int i = 0; i < 2; ++i) {
            daemon->signal(SIGHUP);
            EXPECT_TRUE(coretest::answersPing(socket())) << name;
        }
        EXPECT_TRUE(daemon->running()) << name;
        Finished const finished = stopDaemon(*daemon, c.stop);
        EXPECT_EQ(finished.out, c.out) << name;
        // The log names the signal by number; on Linux SIGINT gives "signal 2" and SIGTERM "signal
        // 15".
        std::string const stop = std::to_string(c.stop);
        EXPECT_THAT(finished.err, HasSubstr("info: [CorvaneServer] Exiting (signal " + stop + ")\n")) << name;
        if (c.debugLines) {
            std::string const hup = "debug: [CorvaneServer] Signal 1\n";
            std::string const& err = finished.err;
            std::size_t const first = err.find(hup);
            EXPECT_NE(first, std::string::npos) << name << err;
            // The second search starts just past the first match, so the test requires one debug
            // line for each of the two SIGHUPs.
            EXPECT_NE(err.find(hup, first + 1), std::string::npos) << name << err;
            EXPECT_THAT(err, HasSubstr("debug: [CorvaneServer] Signal " + stop + "\n")) << name;
        } else {
            EXPECT_THAT(finished.err, Not(HasSubstr("debug"))) << name << finished.err;
        }
    }
}

TEST_F(CorvaneProgramTest, DebugPrefixesTheElapsedTime) {
    // `--debug` switches each stderr line to a form with the elapsed time in front, which the
    // lambda below checks.
    auto daemon = startDaemon({"--debug", "-d", "--socket", socket()});
    Finished const finished = stopDaemon(*daemon);
    std::vector<std::string> lines;
    std::istringstream in(finished.err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // At least the banner, its underline and the exit line must be present.
    ASSERT_GE(lines.size(), 3u) << finished.err;
    // "[elapsed] level: ..."
    auto prefixed = [](std::string const& line) {
        // Example "[12.5] debug: x": `close` is 5, position 1 up to `close` holds only digits, ':'
        // and '.', `colon` is 12, and "debug" between them is all lowercase, so the line passes.
        std::size_t const close = line.find("] ");
        // `close < 2` rejects an empty elapsed field such as "[] info: ...".
        if (line.empty() || line[0] != '[' || close == std::string::npos || close < 2)
            return false;
        if (line.find_first_not_of("0123456789:.", 1) != close)
            return false;
        std::size_t const colon = line.find(": ", close + 2);
        // `colon > close + 2` rejects an empty level, and the `find_first_not_of` check makes the
        // level lowercase letters only.
        return colon != std::string::npos && colon > close + 2 &&
               line.find_first_not_of("abcdefghijklmnopqrstuvwxyz", close + 2) == colon;
    };
    for (auto const& line : lines)
        EXPECT_TRUE(prefixed(line)) << line;
    EXPECT_THAT(lines[0], ::testing::EndsWith("] info: Corvane v0.00.1"));
}

TEST_F(CorvaneProgramTest, StaleSocketIsReplaced) {
    // A socket bound and then closed leaves its file on disk with no listener, which is the stale
    // socket the daemon must replace.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the copy limit of size - 1 keep `sun_path` NUL-terminated even for a
    // long path.
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket()));
    // The file exists but no one answers, so the path holds a dead socket and not a running
    // daemon.
    EXPECT_FALSE(coretest::answersPing(socket()));

    auto daemon = startDaemon({"-d", "--socket", socket()});
    EXPECT_EQ(client({"ping"}).out, "\"pong\"");
    stopDaemon(*daemon);
}

// Connections held open by a local client allowed on the socket lock no one
// out: at 128 the one quiet longest is closed for a newcomer, and one that
// holds an incomplete frame is closed after 10 s. Every new client is answered
// within its own 3 s; every holder is closed or served, none left hanging.
TEST_F(CorvaneProgramTest, HeldConnectionsLockNoClientOut) {
    // One daemon serves all three scenarios in turn; each block's holders close when the block
    // ends, before the next block opens its own.
    auto daemon = startDaemon({"-d", "--socket", socket()});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    // Returns an empty UniqueFd when the connection is refused; the callers check `valid()` or
    // rely on this.
    auto connect = [address] {
        UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(peer.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
            peer.reset();
        return peer;
    };
    std::string const payload = "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}";
    auto const header = RpcFrame::header(payload.size());
    // One complete request frame: the RpcFrame header for the payload length, then the payload.
    // The second scenario sends only the first half of it.
    std::string const ping = std::string(header.begin(), header.end()) + payload;
    std::string const pong = "{\"jsonrpc\":\"2.0\",\"result\":\"pong\"}";
    // True only if data or a hangup arrives within `waitMs`; 0 checks without waiting.
    auto readable = [](UniqueFd const& peer, int waitMs) {
        pollfd in{peer.get(), POLLIN, 0};
        return ::poll(&in, 1, waitMs) == 1;
    };
    // EOF or reset, within the wait.
    auto closed = [&](UniqueFd const& peer, int waitMs) {
        char byte;
        // `recv` returns 0 on EOF and -1 on a reset; `MSG_DONTWAIT` keeps it from blocking if
        // `poll` reported readable for another reason.
        return readable(peer, waitMs) && ::recv(peer.get(), &byte, 1, MSG_DONTWAIT) <= 0;
    };
    auto closedOrServed = [&](UniqueFd const& peer) {
        // `MSG_NOSIGNAL` stops a send on a connection the daemon has already closed from raising
        // SIGPIPE and killing the test process.
        if (::send(peer.get(), ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size()))
            return true; // reset
        // A held connection the daemon neither closes nor answers within 20 s counts as left
        // hanging.
        if (!readable(peer, 20000))
            return false;
        char answer[64] = {};
        ssize_t const n = ::recv(peer.get(), answer, sizeof answer, 0);
        // The reply is 37 bytes: the code skips the first 4 as the frame header and compares the
        // other 33 with `pong`, which is 33 characters long.
        return n <= 0 || (n == 37 && std::string(answer + 4, 33) == pong);
    };
    // A full client run with its own 3 s budget; any stderr output fails the test even when a pong
    // arrives.
    auto clientPings = [&] {
        Finished const finished = client({"ping"});
        EXPECT_EQ(finished.err, "");
        return finished.status == 0 && finished.out == "\"pong\"";
    };

    {
        SCOPED_TRACE("128 idle connections");
        std::vector<UniqueFd> holders;
        // 128 idle connections; the client's connection is then one more.
        for (int i = 0; i < 128; ++i)
            holders.push_back(connect());
        EXPECT_TRUE(clientPings());
        std::size_t gone = 0;
        for (UniqueFd const& holder : holders) {
            ASSERT_TRUE(holder.valid());
            // Counts holders already closed by the time the client got its answer; with wait 0
            // this only looks, it does not wait.
            gone += closed(holder, 0);
            // Every holder, closed or not, must either report a close or answer a full ping.
            EXPECT_TRUE(closedOrServed(holder));
        }
        EXPECT_GE(gone, 1u);
    }
    {
        SCOPED_TRACE("129 connections holding a header and part of a body");
        std::vector<UniqueFd> holders;
        // 129 connections, one more than 128, each sends half a frame and then stalls mid-body.
        for (int i = 0; i < 129; ++i) {
            holders.push_back(connect());
            ASSERT_EQ(::send(holders.back().get(), ping.data(), ping.size() / 2, MSG_NOSIGNAL),
                      static_cast<ssize_t>(ping.size() / 2));
        }
        EXPECT_TRUE(clientPings());
        // Each must see EOF or a reset within 30 s, well past the daemon's 10 s limit for an
        // incomplete frame.
        for (UniqueFd const& holder : holders)
            EXPECT_TRUE(closed(holder, 30000));
    }
    {
        SCOPED_TRACE("128 connections that reconnect as soon as they are closed");
        std::vector<UniqueFd> holders;
        for (int i = 0; i < 128; ++i) {
            holders.push_back(connect());
            ASSERT_TRUE(holders.back().valid());
        }
        std::atomic<bool> stop{false};
        std::atomic<int> reconnects{0};
        std::atomic<int> failed{0};
        // This thread replaces each holder as soon as the daemon closes it, keeping the pressure
        // up while the main thread pings.
        std::thread churn([&] {
            std::vector<pollfd> watched(holders.size());
            // Runs at most 20000 rounds of up to 20 ms each, or stops once the main thread sets
            // `stop` after its pings.
            for (int round = 0; round < 20000 && !stop; ++round) {
                for (std::size_t i = 0; i < holders.size(); ++i)
                    watched[i] = pollfd{holders[i].get(), POLLIN, 0};
                if (::poll(watched.data(), watched.size(), 20) <= 0)
                    continue;
                for (std::size_t i = 0; i < holders.size(); ++i) {
                    if (watched[i].revents == 0)
                        continue;
                    // The assignment replaces the closed holder with a fresh connection in the
                    // same slot; a refused connection leaves the slot empty and counts as failed.
                    holders[i] = connect();
                    ++(holders[i].valid() ? reconnects : failed);
                }
            }
        });
        // Three separate client runs, each of which must get its pong while the churn continues.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(clientPings()) << i;
        stop = true;
        churn.join();
        // At least one holder must have been closed and replaced, otherwise the daemon was never
        // pushed to drop one.
        EXPECT_GE(reconnects, 1);
        EXPECT_EQ(failed, 0);
        for (UniqueFd const& holder : holders)
            EXPECT_TRUE(!holder.valid() || closedOrServed(holder));
    }
    stopDaemon(*daemon);
}

// Only a socket is taken for a stale one: any other file stays as it was and
// the daemon cannot start.
TEST_F(CorvaneProgramTest, OtherFilesAtTheSocketPathStay) {
    // Each case puts something that is not a socket at the path, runs the daemon, and removes the
    // thing again before the next case.
    struct Case {
        char const* what;
        std::function<void()> make;
        std::function<bool()> unchanged;
    } const cases[] = {
        {"regular file", [&] { networktest::writeFile(socket(), "keep me\n"); },
         [&] { return networktest::readFile(socket()) == "keep me\n"; }},
        {"empty directory", [&] { fs::create_directory(socket()); },
         [&] { return fs::is_directory(socket()); }},
        {"directory",
         [&] {
             fs::create_directory(socket());
             networktest::writeFile(fs::path(socket()) / "inside", "x");
         },
         [&] { return fs::exists(fs::path(socket()) / "inside"); }},
    };
    for (auto const& c : cases) {
        c.make();
        Finished const finished = coretest::run(dir_.path(), {"-d", "--socket", socket()});
        EXPECT_EQ(finished.status, 1) << c.what;
        // The daemon reports the path as in use and exits with status 1 instead of deleting what
        // is there.
        EXPECT_THAT(finished.err, HasSubstr("error: bind: Address already in use\n")) << c.what;
        EXPECT_TRUE(c.unchanged()) << c.what;
        fs::remove_all(socket());
    }
}

// Packages are checked against the key of --upgrade-key. A package signed
// with it fails only a later check (product), so nothing is installed.
TEST_F(CorvaneProgramTest, UpgradeKeyOption) {
    // A fresh key for this test; only its public half is written to a file for `--upgrade-key`.
    upgradetest::CryptoKey const key;
    std::string const keyFile = (dir_ / "key.pem").string();
    networktest::writeFile(keyFile, key.publicPem());
    upgradetest::PackageBuilder::Manifest manifest;
    // The product value is JSON text, so the signed manifest holds a quoted string naming a
    // product other than this one.
    manifest.set("product", "\"OTHER\"");
    std::string const package = (dir_ / "package.zip").string();
    upgradetest::ZipWriter::writeFile(
        package, upgradetest::ZipWriter::build(
                     {upgradetest::PackageBuilder::manifestEntry(manifest.signedText(key))}));
    // The package path is passed through `jsonString`, so characters in the temporary path cannot
    // break the request JSON.
    std::string const request = "{\"filename\":" + upgradetest::PackageBuilder::jsonString(package) + "}";

    struct Case {
        std::vector<std::string> key;
        std::string error;
    } const cases[] = {
        {{}, "error: Upgrade package signature is incorrect\n"},
        {{"--upgrade-key", keyFile}, "error: Upgrade package is a for a different product\n"},
        {{"--upgrade-k=" + keyFile}, "error: Upgrade package is a for a different product\n"},
    };
    // Each case starts a daemon with a different key option, sends the same upgrade request, and
    // expects a failure; the third case uses an abbreviated option with '='. The package file must
    // still exist after each run.
    for (auto const& c : cases) {
        std::vector<std::string> args{"-d", "--socket", socket()};
        args.insert(args.end(), c.key.begin(), c.key.end());
        auto daemon = startDaemon(args);
        Finished const finished = client({"upgrade", request});
        EXPECT_EQ(finished.status, 1);
        EXPECT_EQ(finished.err, c.error);
        stopDaemon(*daemon);
        EXPECT_TRUE(fs::exists(package));
    }

    std::string const notAKey = (dir_ / "not-a-key.pem").string();
    networktest::writeFile(notAKey, "hello\n");
    struct Bad {
        std::string file;
        std::string error;
    } const bad[] = {
        {(dir_ / "absent.pem").string(),
         "error: Failed to read upgrade key file '" + (dir_ / "absent.pem").string() + "'\n"},
        {notAKey, "error: Missing public key?\n"},
    };
    // A key file that cannot be read or holds no public key stops the daemon at startup with
    // status 1, before any socket is created.
    for (auto const& b : bad) {
        Finished const finished =
            coretest::run(dir_.path(), {"-d", "--socket", socket(), "--upgrade-key", b.file});
        EXPECT_EQ(finished.status, 1);
        EXPECT_EQ(finished.err, b.error);
        EXPECT_FALSE(fs::exists(socket()));
    }
}
