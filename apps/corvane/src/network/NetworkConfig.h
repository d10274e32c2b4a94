#pragma once

#include <base/RapidJsonExt.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The work behind the "ipAddress" method: reconfigures the unit's one IPv4
// interface (the first suitable one of the interfaces file) for DHCP through
// dhcpcd, or with a static address, mask and optional gateway through ip, and
// publishes or withdraws the static DNS servers through resolvconf.
//
// Every system location is a setting whose default is the real one; tests
// point them at temporary trees and stub tools.
//
// Not thread-safe beyond the resolvconf probe: calls are expected from one
// thread (the daemon's event loop), which each call blocks until every
// command it starts has ended.
class NetworkConfig {
public:
    struct Settings {
        std::string interfacesFile = "/etc/network/interfaces";
        // Holds the dhcpcd pid files "dhcpcd-<iface>.pid" and "dhcpcd.pid".
        std::string runDir = "/run";
        // Where "<pid>/comm" tells whether a pid is a dhcpcd.
        std::string procRoot = "/proc";
        // The first of these that exists is resolvconf; none skips the DNS step.
        std::vector<std::string> resolvconfCandidates = {"/sbin/resolvconf", "/usr/sbin/resolvconf"};
        // Where dhcpcd and ip are looked up; empty means the directories of
        // PATH at the time of each call.
        std::vector<boost::filesystem::path> searchPath;
        // How long a running dhcpcd gets to end after SIGTERM before SIGKILL.
        std::chrono::milliseconds dhcpcdStopTimeout = std::chrono::seconds(2);
    };

    NetworkConfig();
    explicit NetworkConfig(Settings settings);

    // Applies the request's params (an object; see the helper's method table)
    // and returns a reference to the JSON value true. Every param is checked
    // before the first command runs, so a rejected request changes nothing.
    // Throws std::runtime_error with the texts "Failed to open '<file>'",
    // "Failed to determine network interface", "Expected 'ip4' string",
    // "Expected valid 'ip4' string", "Expected 'subnet4' string",
    // "Expected valid 'subnet4' string", "Expected valid 'gateway4' string";
    // boost::system::system_error (EINVAL) for a text that is not a dotted
    // IPv4 address; the runner's launch errors; a filesystem error of the
    // resolvconf probe. Failures of resolvconf itself are logged, not thrown.
    // Commands that ran before a failure stay in effect.
    RapidJsonExt::ValueRef configure(RapidJsonExt::ValueRef params);

    // Pid of a live dhcpcd named by the interface's pid file or the global
    // one (only a process whose comm is "dhcpcd" counts), else -1.
    int isDhcpcdRunning(std::string const& iface) const;

    // Polls every 100 ms until `pid` is gone (true) or `timeout` has passed (false).
    static bool waitForPid(int pid, std::chrono::milliseconds timeout);

    // Whether the system's interface list holds `iface` with exactly this
    // IPv4 address and netmask; false also when the list cannot be read.
    static bool isIpAssigned(std::string const& iface, boost::asio::ip::address_v4 const& address,
                             boost::asio::ip::address_v4 const& mask);

private:
    bool isDhcpcd_(int pid) const;
    void stopDhcpcd_(boost::filesystem::path const& dhcpcd, std::string const& iface, int pid) const;
    boost::filesystem::path findProgram_(std::string const& name) const;
    std::string resolvconfPath_();

    Settings settings_;
    // Chosen at the first call that gets that far and kept: a resolvconf
    // installed later is seen only after a restart.
    std::mutex resolvconfMutex_;
    std::optional<std::string> resolvconf_;
};
