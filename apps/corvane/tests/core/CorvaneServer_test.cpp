// The server core in this process, its tools and upgrade paths in a
// temporary tree, driven through the built program's client mode.
#include <core/CorvaneServer.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coretest/Daemon.h>
#include <coretest/Program.h>
#include <networktest/Files.h>
#include <networktest/LogCapture.h>
#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/PackageBuilder.h>
#include <upgradetest/Shell.h>

#include <base/JsonRpc.h>
#include <rpc/RpcClient.h>
#include <upgrade/UniqueFd.h>
#include <upgrade/ZarnUpgradeKey.h>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
using coretest::Finished;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using upgradetest::quote;
using upgradetest::PackageBuilder::Manifest;

namespace {

// Each test gets its own temporary tree, with recording stubs for the network tools, an interfaces
// file and the public half of key_. The server starts in SetUp and stops in TearDown; a test that
// reads logged_ calls stop() itself first.
class CorvaneServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (fs::path const& dir : {bin_, run_, tmp_, logDir_, work_})
            fs::create_directories(dir);
        // The stubs stand in for the real tools on the search path; the command lines they run are
        // read back from commands_.
        for (char const* tool : {"ip", "dhcpcd", "resolvconf"})
            networktest::writeRecordingStub(bin_, tool, commands_);
        networktest::writeFile(dir_ / "interfaces",
                               "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet dhcp\n");
        networktest::writeFile(dir_ / "key.pem", key_.publicPem());
        // Set before the server starts, so packages signed with key_ pass and those signed with
        // another key are refused.
        ZarnUpgradeKey::useKeyFile((dir_ / "key.pem").string());
        start();
    }

    void TearDown() override { stop(); }

    // Every path the server uses points into the temporary tree, and tools are searched for only
    // in bin_.
    CorvaneServer::Settings settings() const {
        CorvaneServer::Settings settings;
        settings.network.interfacesFile = (dir_ / "interfaces").string();
        settings.network.runDir = run_.string();
        settings.network.searchPath = {bin_};
        settings.network.resolvconfCandidates = {(bin_ / "resolvconf").string()};
        // The upgrade's temporary directory and the log file that receives the install's output,
        // which the tests read back.
        settings.upgrade = {tmp_, logDir_ / "corvane-upgrade.log"};
        return settings;
    }

    void start() {
        // Created before the server, so the startup banner is the first thing captured.
        log_ = std::make_unique<networktest::LogCapture>(Logger::Debug);
        server_ = std::make_shared<CorvaneServer>(CorvaneServer::UseCreate{}, socket(), settings());
        std::promise<int> result;
        ended_ = result.get_future();
        // The thread holds its own share of the server and owns the moved promise, so neither
        // depends on the fixture's lifetime.
        loop_ = std::thread([server = server_, result = std::move(result)]() mutable {
            try {
                result.set_value(server->begin());
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        });
        // Waits until a ping is answered or the loop has already returned; the assertion after it
        // then fails when the server ended during startup.
        ASSERT_TRUE(coretest::waitUntil([&] {
            return coretest::answersPing(socket()) ||
                   ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        ASSERT_NE(ended_.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }

    // SIGTERM to this process reaches the server's signal set, which exists
    // as long as the loop runs.
    void stop() {
        // After a first stop the thread has been joined, so a second call, such as the one from
        // TearDown, returns here.
        if (!loop_.joinable())
            return;
        // Signals only a loop that is still running; a loop that ended by itself is just
        // collected.
        if (ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            ::kill(::getpid(), SIGTERM);
        ASSERT_EQ(ended_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        loop_.join();
        EXPECT_EQ(ended_.get(), 0);
        server_.reset();
        // The listening socket's file must be gone once the server has exited.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
        // Copied only after the loop has ended, so the text includes the exit lines.
        logged_ = log_->text();
        log_.reset();
    }

    std::string socket() const { return (dir_ / "corvane.sok").string(); }

    // The result as JSON, or the error as "<code> <message>".
    std::string request(std::string const& method, std::string const& params) {
        boost::asio::io_context io;
        // A fresh io_context and client for each request, so every call uses its own connection.
        auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, socket());
        try {
            auto const value =
                client->send(method, params.empty() ? RapidJsonExt::ValueRef()
                                                    : RapidJsonExt::makeDocument(params)->root());
            return RapidJsonExt::writeToString(value.value());
        } catch (JsonRpc::Exception const& e) {
            return std::to_string(static_cast<int>(e.code())) + " " + e.what();
        }
    }

    std::string upgradeParams(std::string const& package) const {
        // jsonString escapes the path, so a name with a newline or a quote stays one JSON string.
        return "{\"filename\":" + upgradetest::PackageBuilder::jsonString(package) + "}";
    }

    // Retries while the previous upgrade has not ended yet.
    std::string upgradeWhenFree(std::string const& package) {
        std::string answer;
        coretest::waitUntil([&] {
            answer = request("upgrade", upgradeParams(package));
            // Only the busy answer is retried; any other answer, success or error, is returned.
            return answer != "-32603 An upgrade is already in progress";
        });
        return answer;
    }

    Finished client(std::vector<std::string> const& words) {
        // Runs the built program's client mode in work_, with the socket option placed before the
        // command words.
        std::vector<std::string> args{"--socket", socket()};
        args.insert(args.end(), words.begin(), words.end());
        return coretest::run(work_, args);
    }

    std::string package(std::string const& name, Manifest manifest,
                        std::vector<upgradetest::ZipWriter::Entry> entries,
                        upgradetest::CryptoKey const& key) {
        // The manifest signed with `key` goes first in the archive, before any payload entries.
        entries.insert(entries.begin(), upgradetest::PackageBuilder::manifestEntry(manifest.signedText(key)));
        std::string const path = (dir_ / name).string();
        upgradetest::ZipWriter::writeFile(path, upgradetest::ZipWriter::build(entries));
        return path;
    }

    // Starts an upgrade whose install command marks `running_`, then waits
    // (boundedly) for `release_` to appear and marks `finished_`. Returns the
    // package's path.
    std::string startWaitingUpgrade(std::string const& name = "waiting.zip") {
        // The loop polls every 0.05 s up to 1200 times (about 60 s), so the install ends even when
        // release_ is never written.
        std::string const install =
            "touch " + quote(running_.string()) + "; i=0; while [ ! -e " + quote(release_.string()) +
            " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; touch " + quote(finished_.string());
        std::string const path = package(
            name, Manifest().set("install", upgradetest::PackageBuilder::jsonString(install)), {}, key_);
        EXPECT_EQ(request("upgrade", upgradeParams(path)), "\"Upgrade started\"");
        // Returns only once the install command is running, so the slot is known to be taken.
        EXPECT_TRUE(coretest::waitUntil([&] { return fs::exists(running_); }));
        return path;
    }

    std::size_t occurrences(std::string const& text) const {
        std::size_t count = 0;
        // The search resumes one character after each hit, so overlapping occurrences are counted
        // too.
        for (std::size_t at = logged_.find(text); at != std::string::npos; at = logged_.find(text, at + 1))
            ++count;
        return count;
    }

    // Declared first: the paths below are built from dir_, and members are initialised in
    // declaration order.
    TempDir dir_;
    fs::path const bin_ = dir_ / "bin";
    fs::path const run_ = dir_ / "run";
    fs::path const tmp_ = dir_ / "tmp";
    fs::path const logDir_ = dir_ / "log";
    fs::path const work_ = dir_ / "work";
    fs::path const commands_ = dir_ / "commands";
    fs::path const running_ = dir_ / "running";
    fs::path const release_ = dir_ / "release";
    fs::path const finished_ = dir_ / "finished";
    upgradetest::CryptoKey key_;

    std::unique_ptr<networktest::LogCapture> log_;
    std::shared_ptr<CorvaneServer> server_;
    std::future<int> ended_;
    std::thread loop_;
    std::string logged_;
};

} // namespace

TEST_F(CorvaneServerTest, PingAndTheDaemonsLog) {
    for (std::vector<std::string> const& words : std::vector<std::vector<std::string>>{
             {"ping"}, {"ping", "5"}, {"ping", "null"}, {"ping", "[1,2]"}, {"ping", "{\"filename\":1}"}}) {
        Finished const finished = client(words);
        EXPECT_EQ(finished.status, 0) << words.back() << finished.err;
        EXPECT_EQ(finished.out, "\"pong\"") << words.back();
    }
    stop();
    std::vector<std::string> lines;
    std::istringstream in(logged_);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The log starts with the two banner lines and ends with the signal line followed by the exit
    // line.
    ASSERT_GE(lines.size(), 4u) << logged_;
    EXPECT_EQ(lines[0], "info: Corvane v0.00.1");
    EXPECT_EQ(lines[1], "info: ===============");
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ElementsAre("debug: [CorvaneServer] Signal 15", "info: [CorvaneServer] Exiting (signal 15)"));
}

TEST_F(CorvaneServerTest, IpAddressRunsTheNetworkTools) {
    // DHCP flushes eth0, adds the multicast route before and after dhcpcd, then runs resolvconf
    // with -f -d for the interface's corvane entry.
    Finished const dhcp = client({"ipAddress", "{\"dhcp\": true }"});
    EXPECT_EQ(dhcp.status, 0) << dhcp.err;
    EXPECT_EQ(dhcp.out, "true");
    EXPECT_THAT(networktest::readLines(commands_),
                ElementsAre("ip addr flush eth0", "ip route flush cache", "ip route add 224.0.0.0/4 dev eth0",
                            "dhcpcd eth0", "ip route add 224.0.0.0/4 dev eth0",
                            "resolvconf -f -d eth0.corvane"));

    // With the record removed, its absence afterwards shows that the rejected request ran no tool.
    fs::remove(commands_);
    Finished const rejected = client({"ipAddress", "{\"ip4\":\"10.0.0.2\",\"subnet4\":\"255.255.255.0.1\"}"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, "");
    // An invalid subnet makes client mode exit with status 1 and print the error on stderr only.
    EXPECT_EQ(rejected.err, "error: Invalid argument\n");
    EXPECT_FALSE(fs::exists(commands_));

    EXPECT_EQ(request("ipAddress",
                      "{\"ip4\":\"10.0.0.2\",\"subnet4\":\"255.255.255.0\",\"gateway4\":\"10.0.0.1\"}"),
              "true");
    EXPECT_THAT(networktest::readLines(commands_),
                ElementsAre("ip addr flush eth0", "ip route flush cache",
                            "ip addr add 10.0.0.2/24 broadcast 10.0.0.255 dev eth0",
                            "ip route add default via 10.0.0.1", "ip route add 224.0.0.0/4 dev eth0",
                            "resolvconf -a eth0.corvane"));
}

TEST_F(CorvaneServerTest, UpgradeNeedsAFilenameString) {
    // Every params value that is not an object with a string "filename" gets -32602.
    for (std::string const params : {"", "null", "[]", "5", "\"a.zip\"", "{}", "{\"filename\":5}",
                                     "{\"filename\":null}", "{\"file\":\"a.zip\"}"}) {
        EXPECT_EQ(request("upgrade", params), "-32602 Missing filename string") << params;
    }
    // An empty name or a missing file passes the params check and fails at the package check
    // instead.
    EXPECT_EQ(request("upgrade", "{\"filename\":\"\"}"), "-32603 Package is missing 'manifest.json'");
    EXPECT_EQ(request("upgrade", upgradeParams((dir_ / "absent.zip").string())),
              "-32603 Package is missing 'manifest.json'");
}

TEST_F(CorvaneServerTest, WholeSignedUpgradeThroughClientMode) {
    fs::path const installed = dir_ / "installed";
    Manifest first;
    first.file("payload.txt", "payload\n")
        .set("install", upgradetest::PackageBuilder::jsonString(
                            "cp payload.txt " + quote(installed.string()) + " && echo first"));
    std::string const good = package(
        "good.zip", first, {upgradetest::PackageBuilder::fileEntry("payload.txt", "payload\n")}, key_);
    upgradetest::CryptoKey const otherKey;
    std::string const forged = package(
        "forged.zip", first, {upgradetest::PackageBuilder::fileEntry("payload.txt", "payload\n")}, otherKey);

    // A package that fails its checks leaves the slot empty and stays.
    Finished const refused = client({"upgrade", upgradeParams(forged)});
    // The forged package is signed with otherKey, so its signature check fails.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: Upgrade package signature is incorrect\n");
    EXPECT_TRUE(fs::exists(forged));

    Finished const started = client({"upgrade", upgradeParams(good)});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "\"Upgrade started\"");
    // The install copies the payload out of the package; waiting for the copy shows that the
    // install ran.
    EXPECT_TRUE(coretest::waitUntil([&] { return networktest::readFile(installed) == "payload\n"; }));

    // Once the first has ended, the next is accepted.
    fs::path const second = dir_ / "second";
    std::string const next =
        package("next.zip",
                Manifest().set("install", upgradetest::PackageBuilder::jsonString(
                                              "touch " + quote(second.string()) + "; echo second")),
                {}, key_);
    // Retries until the first upgrade has released the slot.
    EXPECT_EQ(upgradeWhenFree(next), "\"Upgrade started\"");
    EXPECT_TRUE(coretest::waitUntil([&] { return fs::exists(second); }));
    EXPECT_EQ(upgradeWhenFree((dir_ / "absent.zip").string()), "-32603 Package is missing 'manifest.json'");

    stop();
    // Packages that were started are removed, and the temporary directory is left empty.
    EXPECT_FALSE(fs::exists(good));
    EXPECT_FALSE(fs::exists(next));
    // As asserted, the upgrade log holds only the second install's output.
    EXPECT_EQ(networktest::readFile(logDir_ / "corvane-upgrade.log"), "second\n");
    EXPECT_TRUE(fs::is_empty(tmp_));
    // "Begin upgrade" is logged once for each started upgrade; the forged package adds none.
    EXPECT_EQ(occurrences("info: [CorvaneServer] Begin upgrade " + good + "\n"), 1u) << logged_;
    EXPECT_EQ(occurrences("info: [CorvaneServer] Begin upgrade "), 2u) << logged_;
    EXPECT_EQ(occurrences("debug: [CorvaneServer] Done upgrade\n"), 2u) << logged_;
}

TEST_F(CorvaneServerTest, OneUpgradeAtATime) {
    fs::path const secondRan = dir_ / "second-ran";
    std::string const second =
        package("second.zip",
                Manifest().set("install",
                               upgradetest::PackageBuilder::jsonString("touch " + quote(secondRan.string()))),
                {}, key_);

    startWaitingUpgrade();
    // While the first install waits, a second upgrade is refused, ping is still answered and the
    // refused package is kept.
    EXPECT_EQ(request("upgrade", upgradeParams(second)), "-32603 An upgrade is already in progress");
    EXPECT_EQ(request("ping", ""), "\"pong\"");
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(finished_));

    // Releasing the first install lets it end. Because finished_ exists by the time the second
    // upgrade is accepted, the slot is freed only after the install ends.
    networktest::writeFile(release_, "");
    EXPECT_EQ(upgradeWhenFree(second), "\"Upgrade started\"");
    EXPECT_TRUE(fs::exists(finished_));
    EXPECT_TRUE(coretest::waitUntil([&] { return fs::exists(secondRan); }));
}

// Stopping leaves a running install command alone.
TEST_F(CorvaneServerTest, StopWhileAnInstallRuns) {
    // Stopping the server while the install waits must leave that install running.
    startWaitingUpgrade();
    stop();
    EXPECT_FALSE(fs::exists(finished_));
    networktest::writeFile(release_, "");
    // The install still finishes once it is released after the server has exited.
    EXPECT_TRUE(coretest::waitUntil([&] { return fs::exists(finished_); }));
    EXPECT_THAT(logged_, HasSubstr("info: [CorvaneServer] Exiting (signal 15)\n"));
}

// The archive's mode bits are not signed: the install sees its files owner
// only, without set-user-ID or writes by others, whatever the umask; and it
// gets no descriptor of the daemon's (the listening socket, a client's
// socket, the package).
TEST_F(CorvaneServerTest, InstallGetsItsFilesOwnerOnlyAndNoDescriptorOfTheDaemon) {
    // The script prints the modes of itself, of its working directory and of tool, then lists its
    // own open descriptors.
    std::string const script = "stat -c '%a %n' \"$0\" . tool\nls /proc/self/fd\n";
    Manifest manifest;
    manifest.file("install.sh", script).file("tool", "#!/bin/sh\n").set("install", "\"sh install.sh\"");
    // The archive's modes, 0666 and 04755, are expected to come out as 644 and 755, with the
    // directory at 700.
    std::string const path = package("modes.zip", manifest,
                                     {upgradetest::PackageBuilder::fileEntry("install.sh", script, 0666),
                                      upgradetest::PackageBuilder::fileEntry("tool", "#!/bin/sh\n", 04755)},
                                     key_);
    // An extra connection to the server, so the descriptor listing can show that no client socket
    // reaches the install.
    UniqueFd const client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Umask 0 during the upgrade, so the modes seen come from the daemon rather than from the
    // umask; the old value is restored afterwards.
    mode_t const umask = ::umask(0);
    EXPECT_EQ(request("upgrade", upgradeParams(path)), "\"Upgrade started\"");
    fs::path const log = logDir_ / "corvane-upgrade.log";
    // ls lists its own descriptors: the three standard ones and the directory it reads.
    EXPECT_TRUE(coretest::waitUntil([&] { return networktest::readLines(log).size() >= 7; }));
    ::umask(umask);
    // Only descriptors 0 to 3 are open in the install.
    EXPECT_EQ(networktest::readFile(log), "644 install.sh\n700 .\n755 tool\n0\n1\n2\n3\n");
}

// Swapping a directory of the package's path for a link after the start
// does not make the daemon delete the file the link leads to.
TEST_F(CorvaneServerTest, PackageDirectorySwappedForALinkAfterTheStart) {
    fs::create_directories(dir_ / "incoming");
    fs::create_directories(dir_ / "victim");
    networktest::writeFile(dir_ / "victim" / "waiting.zip", "not to be deleted\n");
    startWaitingUpgrade("incoming/waiting.zip");
    // After the start, the package's directory is moved to "moved" and "incoming" becomes a link
    // to victim, which holds a file of the same name.
    fs::rename(dir_ / "incoming", dir_ / "moved");
    fs::create_directory_symlink(dir_ / "victim", dir_ / "incoming");
    networktest::writeFile(release_, "");

    // Once the slot is free the handler is gone, and with it the package.
    EXPECT_EQ(upgradeWhenFree(""), "-32603 Package is missing 'manifest.json'");
    // The file in victim keeps its content while the real package, now under moved, is deleted.
    EXPECT_EQ(networktest::readFile(dir_ / "victim" / "waiting.zip"), "not to be deleted\n");
    EXPECT_FALSE(fs::exists(dir_ / "moved" / "waiting.zip"));
}

// A file name cannot forge a line of the daemon's log.
TEST_F(CorvaneServerTest, FileNameWithANewlineStaysOnItsLogLine) {
    // The file name contains a newline followed by text shaped like a log line.
    std::string const name = "a.zip\ninfo: [CorvaneServer] Begin upgrade forged.zip";
    std::string const path = package(name, Manifest(), {}, key_);
    EXPECT_EQ(request("upgrade", upgradeParams(path)), "\"Upgrade started\"");
    stop();
    // The newline appears as \x0a, so the whole name stays on the one Begin upgrade line.
    EXPECT_EQ(occurrences("info: [CorvaneServer] Begin upgrade " + dir_.path().string() +
                          "/a.zip\\x0ainfo: [CorvaneServer] Begin upgrade forged.zip\n"),
              1u)
        << logged_;
    // No log line begins with the forged text.
    EXPECT_EQ(occurrences("\ninfo: [CorvaneServer] Begin upgrade forged.zip"), 0u) << logged_;
}
