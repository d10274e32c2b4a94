/*
 * Tests NetworkConfig against a private temporary tree: stub `ip`, `dhcpcd` and `resolvconf`
 * programs in `bin` that record their command lines into the `commands` file, an interfaces file
 * naming `eth0`, and a `run` directory for dhcpcd pid files. Each test builds a NetworkConfig from
 * `settings_`, calls `configure` with JSON params, and compares the recorded commands, the text
 * `resolvconf` got on stdin, the captured log lines or the thrown message with what it expects.
 * Cases that share one object call `resetRecords` first, so each case sees only its own commands.
 * The last two tests call static members against the real host and processes.
 */
#include <network/NetworkConfig.h>

#include <networktest/Files.h>
#include <networktest/LogCapture.h>
#include <networktest/NamedSleeper.h>
#include <testkit/TemporaryDirectory.h>

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
using namespace networktest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Lines = std::vector<std::string>;

// Parses the JSON text and returns a reference to its root; `""` gives an absent root, which
// `configure` rejects like a missing `ip4`.
RapidJsonExt::ValueRef params(std::string const& json) {
    return RapidJsonExt::makeDocument(json)->root();
}

Lines staticLines(std::string const& addressAdd) {
    return {"ip addr flush eth0", "ip route flush cache", "ip addr add " + addressAdd + " dev eth0"};
}

// The DHCP path flushes, adds the multicast route, then starts dhcpcd; every expected list then
// adds `kMulticast` again after these four, before the DNS step.
Lines const kDhcpStart = {"ip addr flush eth0", "ip route flush cache", "ip route add 224.0.0.0/4 dev eth0",
                          "dhcpcd eth0"};
std::string const kMulticast = "ip route add 224.0.0.0/4 dev eth0";
// Static setups register DNS through `resolvconf -a` even when no address is given; DHCP setups
// remove the entry with `-f -d`.
std::string const kDnsAdd = "resolvconf -a eth0.corvane";
std::string const kDnsRemove = "resolvconf -f -d eth0.corvane";

Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (auto const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class NetworkConfigTest : public ::testing::Test {
protected:
    // Runs before each test: the stubs replace the real tools, and the interfaces file makes
    // `eth0` the interface to configure.
    NetworkConfigTest() {
        fs::create_directories(bin_);
        fs::create_directories(run_);
        writeRecordingStub(bin_, "ip", log_);
        writeRecordingStub(bin_, "dhcpcd", log_);
        writeRecordingStub(bin_, "resolvconf", log_);
        // `allow-hotplug eth0` is the line from which the interface is found; a file lacking it
        // makes `configure` fail, as the interface test shows.
        writeFile(interfaces_,
                  "auto lo\niface lo inet loopback\n\nallow-hotplug eth0\niface eth0 inet dhcp\n");
        settings_.interfacesFile = interfaces_.string();
        settings_.runDir = run_.string();
        // Tools are looked up only in `bin_`; clearing this list falls back to PATH, as the last
        // fixture test shows.
        settings_.searchPath = {bin_};
        settings_.resolvconfCandidates = {(bin_ / "resolvconf").string()};
    }

    Lines commands() const { return readLines(log_); }
    // Whatever the `resolvconf` stub got on stdin, which is the DNS record `configure` wrote.
    std::string dnsInput() const { return readFile(bin_ / "resolvconf.stdin"); }
    // Removing both files means each case sees only its own commands and DNS text, and an absent
    // log reads as no commands.
    void resetRecords() {
        fs::remove(log_);
        fs::remove(bin_ / "resolvconf.stdin");
    }
    void writePidFile(std::string const& name, std::string const& text) { writeFile(run_ / name, text); }

    TempDir dir_;
    fs::path const bin_ = dir_ / "bin";
    fs::path const run_ = dir_ / "run";
    fs::path const log_ = dir_ / "commands";
    fs::path const interfaces_ = dir_ / "interfaces";
    NetworkConfig::Settings settings_;
};

} // namespace

TEST_F(NetworkConfigTest, ParamsBecomeTheirExactCommandSequence) {
    struct Case {
        char const* name;
        std::string json;
        Lines commands;
    };
    Case const cases[] = {
        {"static with gateway",
         R"({"ip4":"192.168.1.10","subnet4":"255.255.255.0","gateway4":"192.168.1.1","dns4":"8.8.8.8"})",
         concat({staticLines("192.168.1.10/24 broadcast 192.168.1.255"),
                 {"ip route add default via 192.168.1.1", kMulticast, kDnsAdd}})},
        {"static without gateway, legacy names", R"({"ipAddress":"10.1.2.3","ipSubnet":"255.255.0.0"})",
         concat({staticLines("10.1.2.3/16 broadcast 10.1.255.255"), {kMulticast, kDnsAdd}})},
        {"empty gateway", R"({"ip4":"10.1.2.3","subnet4":"255.0.0.0","gateway4":""})",
         concat({staticLines("10.1.2.3/8 broadcast 10.255.255.255"), {kMulticast, kDnsAdd}})},
        {"gateway not a string",
         R"({"ip4":"10.1.2.3","subnet4":"255.0.0.0","gateway4":5,"ipGateway":"10.0.0.1"})",
         concat({staticLines("10.1.2.3/8 broadcast 10.255.255.255"), {kMulticast, kDnsAdd}})},
        {"legacy gateway", R"({"ip4":"10.1.2.3","subnet4":"255.0.0.0","ipGateway":"10.0.0.1"})",
         concat({staticLines("10.1.2.3/8 broadcast 10.255.255.255"),
                 {"ip route add default via 10.0.0.1", kMulticast, kDnsAdd}})},
        {"prefix 31", R"({"ip4":"10.0.0.4","subnet4":"255.255.255.254","gateway4":"10.0.0.5"})",
         concat({staticLines("10.0.0.4/31 broadcast 10.0.0.5"),
                 {"ip route add default via 10.0.0.5", kMulticast, kDnsAdd}})},
        {"prefix 1", R"({"ip4":"100.2.3.4","subnet4":"128.0.0.0"})",
         concat({staticLines("100.2.3.4/1 broadcast 127.255.255.255"), {kMulticast, kDnsAdd}})},
        {"link-local", R"({"ip4":"169.254.3.4","subnet4":"255.255.0.0"})",
         concat({staticLines("169.254.3.4/16 broadcast 169.254.255.255"), {kMulticast, kDnsAdd}})},
        {"gateway is the network address",
         R"({"ip4":"192.168.1.10","subnet4":"255.255.255.0","gateway4":"192.168.1.0"})",
         concat({staticLines("192.168.1.10/24 broadcast 192.168.1.255"),
                 {"ip route add default via 192.168.1.0", kMulticast, kDnsAdd}})},
        {"gateway is the broadcast address",
         R"({"ip4":"192.168.1.10","subnet4":"255.255.255.0","gateway4":"192.168.1.255"})",
         concat({staticLines("192.168.1.10/24 broadcast 192.168.1.255"),
                 {"ip route add default via 192.168.1.255", kMulticast, kDnsAdd}})},
        {"dhcp as a string is static", R"({"dhcp":"true","ip4":"10.1.2.3","subnet4":"255.255.255.0"})",
         concat({staticLines("10.1.2.3/24 broadcast 10.1.2.255"), {kMulticast, kDnsAdd}})},
        {"dhcp false is static", R"({"dhcp":false,"ip4":"10.1.2.3","subnet4":"255.255.255.0"})",
         concat({staticLines("10.1.2.3/24 broadcast 10.1.2.255"), {kMulticast, kDnsAdd}})},
        {"dhcp", R"({"dhcp":true})", concat({kDhcpStart, {kMulticast, kDnsRemove}})},
        {"dhcp ignores static params", R"({"dhcp":true,"ip4":"garbage","subnet4":1})",
         concat({kDhcpStart, {kMulticast, kDnsRemove}})},
    };
    // One object serves every case, so nothing it keeps between calls may change the command
    // sequence.
    NetworkConfig config(settings_);
    for (auto const& c : cases) {
        resetRecords();
        auto const result = config.configure(params(c.json));
        // A successful `configure` returns the JSON value `true`.
        ASSERT_TRUE(result.present()) << c.name;
        EXPECT_TRUE(result->IsTrue()) << c.name;
        EXPECT_THAT(commands(), ElementsAreArray(c.commands)) << c.name;
    }
}

TEST_F(NetworkConfigTest, DnsListsKeepTheUsableAddressesInOrder) {
    struct Case {
        std::string dns; // JSON text of the member(s)
        std::string record;
        int parseErrors;
    };
    Case const cases[] = {
        {R"("dns4":"8.8.8.8,1.1.1.1")", "nameserver 8.8.8.8\nnameserver 1.1.1.1\n", 0},
        {R"("dns4":"8.8.8.8, 1.1.1.1,  9.9.9.9")",
         "nameserver 8.8.8.8\nnameserver 1.1.1.1\nnameserver 9.9.9.9\n", 0},
        {R"("dns4":"8.8.8.8 ,1.1.1.1")", "nameserver 1.1.1.1\n", 1},
        {R"("dns4":" 8.8.8.8,1.1.1.1")", "nameserver 1.1.1.1\n", 1},
        {R"("dns4":",8.8.8.8")", "nameserver 8.8.8.8\n", 1},
        {R"("dns4":"8.8.8.8,,, 9.9.9.9,")", "nameserver 8.8.8.8\nnameserver 9.9.9.9\n", 0},
        {R"("dns4":"8.8.8.8,8.8.8.8")", "nameserver 8.8.8.8\nnameserver 8.8.8.8\n", 0},
        {R"("dns4":"0.0.0.0,224.0.0.1,239.1.2.3")", "", 0},
        {R"("dns4":"1.2.3,x,8.8.8.8;rm")", "", 3},
        {R"("dns4":"8.8.8.8\u0000,1.1.1.1")", "nameserver 1.1.1.1\n", 1},
        {R"("dns4":"")", "", 0},
        {R"("dns4":["8.8.8.8"])", "", 0},
        {R"("dns4":null,"ipDns":"8.8.8.8")", "", 0},
        {R"("ipDns":"8.8.4.4")", "nameserver 8.8.4.4\n", 0},
        {R"("other":1)", "", 0},
    };
    NetworkConfig config(settings_);
    for (auto const& c : cases) {
        resetRecords();
        LogCapture log;
        // The case text is spliced in after a comma, completing an object with a valid static
        // address and mask.
        config.configure(params(R"({"ip4":"10.0.0.2","subnet4":"255.255.255.0",)" + c.dns + "}"));
        // `resolvconf -a` always runs last, even when the record it gets is empty.
        EXPECT_EQ(commands().back(), kDnsAdd) << c.dns;
        EXPECT_EQ(dnsInput(), c.record) << c.dns;
        // Counts only the debug line for a DNS entry that failed to parse; quietly dropped
        // addresses do not count.
        int errors = 0;
        for (auto const& line : log.lines()) {
            if (line == "debug: [CorvaneServer] Error parsing DNS address - Invalid argument")
                ++errors;
        }
        EXPECT_EQ(errors, c.parseErrors) << c.dns << "\n" << log.text();
    }
}

TEST_F(NetworkConfigTest, RejectedParamsRunNothing) {
    struct Case {
        std::string json;
        std::string message;
    };
    std::string const mask = R"("subnet4":"255.255.255.0")";
    // "Expected" messages mean missing or of the wrong type, "Expected valid" means parsed but
    // unusable (loopback, any-address, multicast, all-zero, all-ones or non-contiguous masks, or a
    // gateway outside the subnet), and "Invalid argument" means the text does not parse as a
    // dotted address. An empty `ip4` text fails to parse before the bad mask is reached.
    Case const cases[] = {
        {"", "Expected 'ip4' string"},
        {"null", "Expected 'ip4' string"},
        {"[]", "Expected 'ip4' string"},
        {"{}", "Expected 'ip4' string"},
        {R"({"dhcp":"true"})", "Expected 'ip4' string"},
        {R"({"dhcp":1})", "Expected 'ip4' string"},
        {R"({"ip4":null,"ipAddress":"10.0.0.1",)" + mask + "}", "Expected 'ip4' string"},
        {R"({"ip4":167772161,)" + mask + "}", "Expected 'ip4' string"},
        {R"({"ip4":"127.0.0.5",)" + mask + "}", "Expected valid 'ip4' string"},
        {R"({"ip4":"127.255.255.254",)" + mask + "}", "Expected valid 'ip4' string"},
        {R"({"ip4":"0.0.0.0",)" + mask + "}", "Expected valid 'ip4' string"},
        {R"({"ip4":"224.0.0.1",)" + mask + "}", "Expected valid 'ip4' string"},
        {R"({"ip4":"239.255.255.255",)" + mask + "}", "Expected valid 'ip4' string"},
        {R"({"ip4":"10.0.0.1 ",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":" 10.0.0.1",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":"10.0.0",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":"10.0.0.256",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":"10.0.0.1/24",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":"10.0.0.1\u0000; reboot",)" + mask + "}", "Invalid argument"},
        {R"({"ip4":"","subnet4":"x"})", "Invalid argument"},
        {R"({"ip4":"10.0.0.1"})", "Expected 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":24})", "Expected 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":null,"ipSubnet":"255.0.0.0"})", "Expected 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":"/24"})", "Invalid argument"},
        {R"({"ip4":"10.0.0.1","subnet4":"0.0.0.0"})", "Expected valid 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":"255.255.255.255"})", "Expected valid 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":"255.255.0.255"})", "Expected valid 'subnet4' string"},
        {R"({"ip4":"10.0.0.1","subnet4":"0.255.255.255"})", "Expected valid 'subnet4' string"},
        {R"({"ip4":"192.168.1.10",)" + mask + R"(,"gateway4":"192.168.2.1"})",
         "Expected valid 'gateway4' string"},
        {R"({"ip4":"192.168.1.10",)" + mask + R"(,"gateway4":"10.0.0.1"})",
         "Expected valid 'gateway4' string"},
        {R"({"ip4":"192.168.1.10",)" + mask + R"(,"gateway4":"192.168.1.1 "})", "Invalid argument"},
        {R"({"ip4":"192.168.1.10",)" + mask + R"(,"gateway4":"router"})", "Invalid argument"},
    };
    // A rejected request must not even stop a running dhcpcd.
    NamedSleeper dhcpcd(dir_.path(), "dhcpcd");
    // The pid file makes the sleeper look like dhcpcd running on eth0, so stopping it would be
    // seen.
    writePidFile("dhcpcd-eth0.pid", std::to_string(dhcpcd.pid()) + "\n");
    NetworkConfig config(settings_);
    for (auto const& c : cases) {
        try {
            config.configure(params(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.json;
        }
    }
    try {
        // An absent params value is rejected with the same message as a missing `ip4`.
        config.configure(RapidJsonExt::ValueRef());
        ADD_FAILURE() << "accepted absent params";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(std::string(error.what()), "Expected 'ip4' string");
    }
    // Every check runs before the first command, so no case recorded anything.
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_TRUE(dhcpcd.running());
}

TEST_F(NetworkConfigTest, WithoutAnInterfaceNothingRuns) {
    NetworkConfig config(settings_);
    // Runs both modes, since the interface is needed before either path starts.
    for (bool dhcp : {false, true}) {
        auto const request =
            params(dhcp ? R"({"dhcp":true})" : R"({"ip4":"10.0.0.2","subnet4":"255.0.0.0"})");
        // Rewritten on each iteration because the file is removed below; an indented `iface eth0`
        // with no `auto` or `allow-hotplug` line names no usable interface.
        writeFile(interfaces_, "iface lo inet loopback\n  iface eth0 inet dhcp\n");
        try {
            config.configure(request);
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to determine network interface");
        }
        // Without the file the error names the path that could not be opened.
        fs::remove(interfaces_);
        try {
            config.configure(request);
            ADD_FAILURE() << "no error";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to open '" + interfaces_.string() + "'");
        }
    }
    EXPECT_THAT(commands(), IsEmpty());
}

TEST_F(NetworkConfigTest, StaticStopsARunningDhcpcdFirst) {
    NamedSleeper dhcpcd(dir_.path(), "dhcpcd");
    writePidFile("dhcpcd-eth0.pid", std::to_string(dhcpcd.pid()) + "\n");
    NetworkConfig config(settings_);
    config.configure(params(R"({"ip4":"10.0.0.2","subnet4":"255.255.255.0"})"));
    // The release comes first, then the usual static sequence; the sleeper's end by SIGTERM shows
    // the pid file was acted on.
    EXPECT_THAT(commands(), ElementsAreArray(concat({{"dhcpcd --release eth0"},
                                                     staticLines("10.0.0.2/24 broadcast 10.0.0.255"),
                                                     {kMulticast, kDnsAdd}})));
    int signal = -1;
    ASSERT_TRUE(dhcpcd.waitEnded(signal));
    EXPECT_EQ(signal, SIGTERM);
}

TEST_F(NetworkConfigTest, ADhcpcdThatIgnoresSigtermIsKilled) {
    // Per the test's premise, this sleeper outlives SIGTERM, so only the kill after the timeout
    // ends it.
    NamedSleeper dhcpcd(dir_.path(), "dhcpcd", true);
    // The pid has no trailing newline here, unlike the other tests.
    writePidFile("dhcpcd.pid", std::to_string(dhcpcd.pid()));
    // A short stop timeout keeps the test fast before the escalation to SIGKILL.
    settings_.dhcpcdStopTimeout = std::chrono::milliseconds(300);
    NetworkConfig config(settings_);
    LogCapture log;
    config.configure(params(R"({"ip4":"10.0.0.2","subnet4":"255.255.255.0"})"));
    int signal = -1;
    ASSERT_TRUE(dhcpcd.waitEnded(signal));
    EXPECT_EQ(signal, SIGKILL);
    EXPECT_THAT(log.text(), HasSubstr("debug: [CorvaneServer] Terminating dhcpcd process\n"));
    // The release still runs first even though SIGTERM alone did not end the process.
    EXPECT_EQ(commands().front(), "dhcpcd --release eth0");
}

TEST_F(NetworkConfigTest, DhcpWithARunningDhcpcdOnlyAddsTheRouteAndDropsDns) {
    // Both pid file names are accepted, and text after the pid is ignored.
    for (std::string const pidFile : {"dhcpcd-eth0.pid", "dhcpcd.pid"}) {
        resetRecords();
        NamedSleeper dhcpcd(dir_.path(), "dhcpcd");
        writePidFile(pidFile, std::to_string(dhcpcd.pid()) + " extra\n");
        NetworkConfig config(settings_);
        // With dhcpcd already running there is no flush and no new dhcpcd: only the multicast
        // route and the DNS removal run.
        config.configure(params(R"({"dhcp":true})"));
        EXPECT_THAT(commands(), ElementsAre(kMulticast, kDnsRemove)) << pidFile;
        EXPECT_TRUE(dhcpcd.running());
        fs::remove(run_ / pidFile);
    }
}

// Each case's pid file is empty, unparseable, zero, negative, beyond the pid range, names a
// process that is not dhcpcd, or belongs to another interface; none counts as a running dhcpcd for
// eth0.
TEST_F(NetworkConfigTest, StalePidFilesMeanNoDhcpcdAndSignalNobody) {
    NamedSleeper unrelated(dir_.path(), "sleeper");
    NamedSleeper otherInterface(dir_.path(), "dhcpcd");
    struct Case {
        std::string file;
        std::string text;
    };
    Case const cases[] = {
        {"dhcpcd-eth0.pid", ""},
        {"dhcpcd-eth0.pid", "none\n"},
        {"dhcpcd-eth0.pid", "0\n"},
        {"dhcpcd-eth0.pid", "-1\n"},
        {"dhcpcd-eth0.pid", "99999999\n"},
        {"dhcpcd-eth0.pid", "99999999999999999999\n"},
        {"dhcpcd-eth0.pid", std::to_string(unrelated.pid()) + "\n"},
        {"dhcpcd.pid", std::to_string(unrelated.pid()) + "\n"},
        {"dhcpcd-wlan0.pid", std::to_string(otherInterface.pid()) + "\n"},
    };
    NetworkConfig config(settings_);
    for (auto const& c : cases) {
        resetRecords();
        writePidFile(c.file, c.text);
        // -1 means no running dhcpcd was found.
        EXPECT_EQ(config.isDhcpcdRunning("eth0"), -1) << c.file << ": " << c.text;
        config.configure(params(R"({"dhcp":true})"));
        EXPECT_THAT(commands(), ElementsAreArray(concat({kDhcpStart, {kMulticast, kDnsRemove}}))) << c.text;
        resetRecords();
        config.configure(params(R"({"ip4":"10.0.0.2","subnet4":"255.255.255.0"})"));
        // A static request then starts with the flush, not a release, so no process named in the
        // file is signalled.
        EXPECT_EQ(commands().front(), "ip addr flush eth0") << c.text;
        fs::remove(run_ / c.file);
    }
    // Both sleepers still run after all the cases, so no pid in any of these files was signalled.
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(otherInterface.running());
}

TEST_F(NetworkConfigTest, LogsEveryCommandLineAndTheDnsStep) {
    NetworkConfig config(settings_);
    LogCapture log;
    config.configure(params(R"({"dhcp":true})"));
    // The ip and dhcpcd lines quote the tool's path, while the resolvconf line below does not.
    std::string const ip = "debug: [Process] \"" + (bin_ / "ip").string() + "\" ";
    EXPECT_THAT(
        log.lines(),
        ElementsAre(ip + "addr flush eth0", ip + "route flush cache", ip + "route add 224.0.0.0/4 dev eth0",
                    "debug: [Process] \"" + (bin_ / "dhcpcd").string() + "\" eth0",
                    ip + "route add 224.0.0.0/4 dev eth0", "debug: [CorvaneServer] Removing DNS entries",
                    "debug: [Process] " + (bin_ / "resolvconf").string() + " -f -d eth0.corvane"));
}

// The stub is moved away first, so the first object finds no resolvconf at all.
TEST_F(NetworkConfigTest, ResolvconfIsChosenOnceAndItsFailuresOnlyLogged) {
    fs::path const resolvconf = bin_ / "resolvconf";
    fs::path const moved = dir_ / "resolvconf.kept";
    fs::rename(resolvconf, moved);
    auto const request = params(R"({"ip4":"10.0.0.2","subnet4":"255.255.255.0","dns4":"8.8.8.8"})");
    {
        NetworkConfig config(settings_);
        LogCapture log;
        EXPECT_TRUE(config.configure(request)->IsTrue());
        // With no resolvconf the DNS step is skipped and the request still succeeds.
        EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("DNS entries")));
        // Installed later: not seen by the same object.
        fs::rename(moved, resolvconf);
        resetRecords();
        config.configure(request);
        // The choice is made once per object, so the stub restored later is not used and the
        // multicast route stays the last command.
        EXPECT_EQ(commands().back(), kMulticast);
    }
    {
        // Found but unable to start: a warning, and the method still succeeds.
        ::chmod(resolvconf.c_str(), 0644);
        NetworkConfig config(settings_);
        LogCapture log;
        EXPECT_TRUE(config.configure(request)->IsTrue());
        EXPECT_THAT(log.text(),
                    HasSubstr("warn: [CorvaneServer] resolvconf execve failed: Permission denied\n"));
        ::chmod(resolvconf.c_str(), 0755);
    }
    {
        // A probe that fails for another reason than a missing file ends the
        // method, and the next call probes again.
        fs::path const loop = dir_ / "loop";
        // A link to itself makes the probe of the first candidate fail with an error other than a
        // missing file.
        fs::create_symlink(loop, loop);
        settings_.resolvconfCandidates = {(loop / "resolvconf").string(), resolvconf.string()};
        NetworkConfig config(settings_);
        resetRecords();
        EXPECT_THROW(config.configure(request), fs::filesystem_error);
        // The failure stops the request after the multicast route, before any DNS command runs.
        EXPECT_EQ(commands().back(), kMulticast);
        fs::remove(loop);
        resetRecords();
        config.configure(request);
        // After the loop is removed, the same object probes again, skips the now missing first
        // candidate, and uses the real stub.
        EXPECT_EQ(commands().back(), kDnsAdd);
        EXPECT_EQ(dnsInput(), "nameserver 8.8.8.8\n");
    }
}

TEST_F(NetworkConfigTest, AMissingToolFailsAfterTheCommandsBeforeIt) {
    // With dhcpcd gone, starting it fails after the commands before it have already run.
    fs::remove(bin_ / "dhcpcd");
    NetworkConfig config(settings_);
    try {
        config.configure(params(R"({"dhcp":true})"));
        ADD_FAILURE() << "no error";
    } catch (std::system_error const& error) {
        // The failure is thrown as a system error, not logged.
        EXPECT_EQ(std::string(error.what()), "execve failed: No such file or directory");
    }
    // The commands before dhcpcd ran and nothing after it did, including the second multicast
    // route.
    EXPECT_THAT(commands(), ElementsAre("ip addr flush eth0", "ip route flush cache", kMulticast));
}

TEST_F(NetworkConfigTest, ToolsAreFoundOnPathByDefault) {
    char const* const previous = std::getenv("PATH");
    std::string const saved = previous ? previous : "";
    ::setenv("PATH", (bin_.string() + ":" + saved).c_str(), 1);
    // An empty search path makes NetworkConfig look the tools up on PATH.
    settings_.searchPath.clear();
    NetworkConfig config(settings_);
    config.configure(params(R"({"dhcp":true})"));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_THAT(commands(), ElementsAreArray(concat({kDhcpStart, {kMulticast, kDnsRemove}})));
}

TEST(NetworkConfigSystem, IsIpAssignedReadsTheInterfaceList) {
    using boost::asio::ip::make_address_v4;
    // Reads the host's real interfaces: both the address and the mask must match an entry on `lo`,
    // so a different mask, a different address, or an unknown interface gives false.
    EXPECT_TRUE(
        NetworkConfig::isIpAssigned("lo", make_address_v4("127.0.0.1"), make_address_v4("255.0.0.0")));
    EXPECT_FALSE(
        NetworkConfig::isIpAssigned("lo", make_address_v4("127.0.0.1"), make_address_v4("255.255.0.0")));
    EXPECT_FALSE(
        NetworkConfig::isIpAssigned("lo", make_address_v4("127.0.0.2"), make_address_v4("255.0.0.0")));
    EXPECT_FALSE(NetworkConfig::isIpAssigned("no-such-if", make_address_v4("127.0.0.1"),
                                             make_address_v4("255.0.0.0")));
}

TEST(NetworkConfigSystem, WaitForPidSeesItsOwnChildEnd) {
    TempDir dir;
    NamedSleeper sleeper(dir.path(), "sleeper");
    // While the sleeper runs, the short wait ends with false; after SIGTERM the wait sees it end
    // and returns true.
    EXPECT_FALSE(NetworkConfig::waitForPid(sleeper.pid(), std::chrono::milliseconds(150)));
    ::kill(sleeper.pid(), SIGTERM);
    EXPECT_TRUE(NetworkConfig::waitForPid(sleeper.pid(), std::chrono::seconds(30)));
}
