// The real ip, but only inside a network namespace this process creates for
// itself: nothing here may touch the machine's own network.
#include <network/NetworkConfig.h>

#include <networktest/Files.h>
#include <testkit/TemporaryDirectory.h>

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <sched.h>

namespace fs = boost::filesystem;
using TempDir = testkit::BasicTemporaryDirectory<fs::path>;
namespace bp = boost::process;
using namespace networktest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Reads the child's whole standard output to end of file before waiting, so output larger than a
// pipe buffer cannot stall the child while this waits; the exit status is not checked.
std::string output(fs::path const& ip, std::vector<std::string> const& args) {
    bp::ipstream out;
    bp::child child(ip, bp::args = args, bp::std_out > out);
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    child.wait();
    return text;
}

// Standard output is inherited rather than captured; only the exit code comes back, for callers to
// skip or assert on.
int status(fs::path const& ip, std::vector<std::string> const& args) {
    bp::child child(ip, bp::args = args);
    child.wait();
    return child.exit_code();
}

} // namespace

TEST(NetworkNamespace, RealIpGetsTheAddressAndRoutes) {
    // Moves only this (the main) thread; the children it starts follow it.
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "network namespaces are not allowed here (unshare: " << std::strerror(errno) << ")";

    // The sbin directories come before PATH because ip commonly lives there and a non-root PATH
    // may omit them.
    std::vector<fs::path> searchPath = {"/usr/sbin", "/sbin"};
    for (auto const& dir : boost::this_process::path())
        searchPath.push_back(dir);
    fs::path const ip = bp::search_path("ip", searchPath);
    // search_path gives an empty path when nothing matches, which skips the test instead of
    // failing it.
    if (ip.empty())
        GTEST_SKIP() << "ip is not installed";
    // One end of a veth pair, not a dummy interface: loading the dummy module
    // would add "dummy0" to the machine's own namespace.
    if (status(ip, {"link", "add", "corv0", "type", "veth", "peer", "name", "corv0p"}) != 0)
        GTEST_SKIP() << "veth interfaces cannot be created here";
    // Both ends are brought up because a veth end reports no carrier until its peer is up.
    ASSERT_EQ(status(ip, {"link", "set", "corv0p", "up"}), 0);
    ASSERT_EQ(status(ip, {"link", "set", "corv0", "up"}), 0);

    TempDir dir;
    fs::create_directories(dir / "run");
    // lo is listed first and corv0 second, so the configuration is expected to pick corv0, the
    // interface every check below inspects.
    writeFile(dir / "interfaces", "auto lo\niface lo inet loopback\niface corv0 inet static\n");
    // The resolvconf candidate is this recording stub, so the DNS server lands in
    // dir/resolvconf.stdin instead of the machine's resolver setup.
    writeRecordingStub(dir.path(), "resolvconf", dir / "commands");
    NetworkConfig::Settings settings;
    settings.interfacesFile = (dir / "interfaces").string();
    settings.runDir = (dir / "run").string();
    // Limiting the search path to ip's own directory makes the configuration run the same ip
    // binary found above.
    settings.searchPath = {ip.parent_path()};
    settings.resolvconfCandidates = {(dir / "resolvconf").string()};
    NetworkConfig config(settings);

    auto request = RapidJsonExt::makeDocument(
        R"({"ip4":"192.0.2.10","subnet4":"255.255.255.0","gateway4":"192.0.2.1","dns4":"192.0.2.53"})");
    EXPECT_TRUE(config.configure(request->root())->IsTrue());

    using boost::asio::ip::make_address_v4;
    EXPECT_TRUE(NetworkConfig::isIpAssigned("corv0", make_address_v4("192.0.2.10"),
                                            make_address_v4("255.255.255.0")));
    EXPECT_THAT(output(ip, {"-4", "addr", "show", "dev", "corv0"}),
                HasSubstr("inet 192.0.2.10/24 brd 192.0.2.255"));
    std::string const routes = output(ip, {"-4", "route", "show"});
    EXPECT_THAT(routes, HasSubstr("default via 192.0.2.1 dev corv0"));
    EXPECT_THAT(routes, HasSubstr("224.0.0.0/4 dev corv0"));
    EXPECT_EQ(readFile(dir / "resolvconf.stdin"), "nameserver 192.0.2.53\n");

    // A second configuration replaces the first address.
    request = RapidJsonExt::makeDocument(R"({"ip4":"198.51.100.7","subnet4":"255.255.255.128"})");
    config.configure(request->root());
    std::string const addresses = output(ip, {"-4", "addr", "show", "dev", "corv0"});
    EXPECT_THAT(addresses, HasSubstr("inet 198.51.100.7/25 brd 198.51.100.127"));
    // The earlier address must be gone, not kept next to the new one.
    EXPECT_THAT(addresses, Not(HasSubstr("192.0.2.10")));
    EXPECT_FALSE(NetworkConfig::isIpAssigned("corv0", make_address_v4("192.0.2.10"),
                                             make_address_v4("255.255.255.0")));
}
