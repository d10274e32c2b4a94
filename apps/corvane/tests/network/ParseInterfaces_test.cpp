/*
 * Checks ParseInterfaces::firstInet against interfaces files written to a temporary directory. A
 * table maps each text to the interface name expected, where an empty string means no line
 * qualifies. A separate test requires a runtime_error that names the path when the file cannot be
 * opened.
 */
#include <network/ParseInterfaces.h>

#include <networktest/Files.h>
#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

using namespace networktest;
using TempDir = testkit::BasicTemporaryDirectory<boost::filesystem::path>;

TEST(ParseInterfaces, FirstInetFindsTheFirstQualifyingLine) {
    struct Case {
        char const* name;
        std::string text;
        std::string expected;
    };
    // Taken together, the cases require iface at the very start of a line, skip lo, and accept any
    // following word that merely starts with inet. Spaces, tabs or carriage returns count as
    // separators, and a comment line never counts.
    Case const cases[] = {
        {"lo skipped", "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet dhcp\n", "eth0"},
        {"inet6 counts and comes first", "iface wlan0 inet6 auto\niface eth0 inet static\n", "wlan0"},
        {"any word starting with inet", "iface eth1 inetfoo\n", "eth1"},
        {"indented line not counted", "  iface eth0 inet dhcp\niface eth1 inet dhcp\n", "eth1"},
        {"tab indented not counted", "\tiface eth0 inet dhcp\n", ""},
        {"no blank after iface", "ifaceeth0 inet dhcp\n", "eth0"},
        {"other family", "iface can0 can static\niface eth2 inet manual\n", "eth2"},
        {"name then end of line", "iface eth0\niface eth3 inet dhcp\n", "eth3"},
        {"name without family", "iface eth0 \n", ""},
        {"tabs between words", "iface\teth4\t\tinet dhcp\n", "eth4"},
        {"carriage return counts as a blank", "iface eth5\r inet dhcp\r\n", "eth5"},
        {"carriage return ends no name", "iface eth0\r\niface eth6 inet dhcp\r\n", "eth6"},
        {"last line without line feed", "# comment\niface eth7 inet dhcp", "eth7"},
        {"second word not the family", "ifaces eth0 inet dhcp\n", ""},
        {"only lo", "iface lo inet loopback\n", ""},
        {"empty file", "", ""},
        {"comment lines", "# iface eth0 inet dhcp\nsource /etc/network/interfaces.d/*\n", ""},
    };
    TempDir dir;
    for (auto const& c : cases) {
        // Every case rewrites the same file, so each run sees only that case's text.
        auto const path = dir / "interfaces";
        writeFile(path, c.text);
        EXPECT_EQ(ParseInterfaces::firstInet(path.string()), c.expected) << c.name;
    }
}

TEST(ParseInterfaces, AFileThatCannotBeOpenedThrows) {
    TempDir dir;
    auto const path = (dir / "missing").string();
    try {
        ParseInterfaces::firstInet(path);
        // Reached only if nothing is thrown; FAIL ends the test there.
        FAIL() << "no error";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to open '" + path + "'");
    }
}
