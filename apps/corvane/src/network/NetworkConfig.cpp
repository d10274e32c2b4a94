/*
 * Turns an ipAddress request into runs of ip, dhcpcd and resolvconf on the first interface of the
 * interfaces file. configure finds the interface and the tools, validates every static param
 * through parseStatic before the first command, then either replaces dhcpcd with a fixed address
 * or starts dhcpcd when none runs. Pid files and comm entries under the proc tree decide whether a
 * dhcpcd is running and may be signalled. DNS servers go to resolvconf under the record
 * "<iface>.corvane".
 */
#include <network/NetworkConfig.h>

#include <base/Logger.h>
#include <network/ParseInterfaces.h>
#include <network/RunCommand.h>

#include <boost/asio/error.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/system/system_error.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/types.h>

namespace {

using boost::asio::ip::address_v4;

constexpr char kComponent[] = "CorvaneServer";

// The current name wins whenever it is a member, whatever its value.
RapidJsonExt::ValueRef getParamOrLegacy(RapidJsonExt::ValueRef const& params, char const* current,
                                        char const* legacy) {
    RapidJsonExt::ValueRef value = params.get(current);
    if (value.present())
        return value;
    return params.get(legacy);
}

bool isString(RapidJsonExt::ValueRef const& value) {
    return value.present() && value->IsString();
}

// Dotted decimal as strictly as inet_pton takes it. A text with a NUL inside
// would otherwise be read only up to the NUL.
address_v4 parseAddress(std::string const& text) {
    if (text.find('\0') != std::string::npos)
        throw boost::system::system_error(boost::asio::error::invalid_argument);
    return boost::asio::ip::make_address_v4(text);
}

address_v4 parseAddress(rapidjson::Value const& value) {
    // Copied with the explicit length, so an embedded NUL reaches the check above.
    return parseAddress(std::string(value.GetString(), value.GetStringLength()));
}

bool isMulticast(std::uint32_t address) {
    return (address >> 28) == 0xE;
}

struct StaticParams {
    address_v4 address;
    unsigned prefixLength = 0;
    address_v4 broadcast;
    address_v4 gateway; // 0.0.0.0: none
};

StaticParams parseStatic(RapidJsonExt::ValueRef const& params) {
    StaticParams result;

    auto const ip4 = getParamOrLegacy(params, "ip4", "ipAddress");
    if (!isString(ip4))
        throw std::runtime_error("Expected 'ip4' string");
    result.address = parseAddress(*ip4);
    std::uint32_t const address = result.address.to_uint();
    if (address == 0 || (address >> 24) == 127 || isMulticast(address))
        throw std::runtime_error("Expected valid 'ip4' string");

    auto const subnet4 = getParamOrLegacy(params, "subnet4", "ipSubnet");
    if (!isString(subnet4))
        throw std::runtime_error("Expected 'subnet4' string");
    std::uint32_t const mask = parseAddress(*subnet4).to_uint();
    std::uint32_t const hostMask = ~mask;
    if (mask == 0 || mask == 0xFFFFFFFFu || ((hostMask + 1) & hostMask) != 0)
        throw std::runtime_error("Expected valid 'subnet4' string");
    result.prefixLength = static_cast<unsigned>(__builtin_popcount(mask));
    result.broadcast = address_v4(address | hostMask);

    auto const gateway4 = getParamOrLegacy(params, "gateway4", "ipGateway");
    if (isString(gateway4) && gateway4->GetStringLength() > 0) {
        result.gateway = parseAddress(*gateway4);
        if ((result.gateway.to_uint() | hostMask) != result.broadcast.to_uint())
            throw std::runtime_error("Expected valid 'gateway4' string");
    }
    return result;
}

// "nameserver <address>\n" per usable address, in the order given.
std::string dnsRecord(std::string const& list) {
    // An empty or wholly unusable list gives an empty record.
    std::string record;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos)
            end = list.size();
        try {
            address_v4 const address = parseAddress(list.substr(pos, end - pos));
            if (!address.is_unspecified() && !isMulticast(address.to_uint()))
                record += "nameserver " + address.to_string() + "\n";
        } catch (std::exception const& error) {
            CORVANE_LOG_COMPONENT(Logger::Debug, kComponent)
                << "Error parsing DNS address - " << error.what();
        }
        pos = end;
        while (pos < list.size() && (list[pos] == ',' || std::isspace(static_cast<unsigned char>(list[pos]))))
            ++pos;
    }
    return record;
}

// The leading decimal number of the file's first line, as atoi reads it;
// 0 when there is none or it does not fit an int.
int readPidFile(std::string const& path) {
    std::ifstream file(path);
    if (!file)
        return 0;
    std::string line;
    std::getline(file, line);
    errno = 0;
    long const value = std::strtol(line.c_str(), nullptr, 10);
    // For example "99999999999" exceeds INT_MAX and gives 0 rather than a wrapped pid.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

bool isAlive(int pid) {
    return ::kill(pid, 0) == 0;
}

} // namespace

NetworkConfig::NetworkConfig() : NetworkConfig(Settings{}) {}

NetworkConfig::NetworkConfig(Settings settings) : settings_(std::move(settings)) {}

RapidJsonExt::ValueRef NetworkConfig::configure(RapidJsonExt::ValueRef params) {
    // Throws when the file cannot be opened; an empty name means no interface qualified.
    std::string const iface = ParseInterfaces::firstInet(settings_.interfacesFile);
    if (iface.empty())
        throw std::runtime_error("Failed to determine network interface");
    // Resolved before anything runs; a tool that is not found gives an empty path.
    boost::filesystem::path const dhcpcd = findProgram_("dhcpcd");
    boost::filesystem::path const ip = findProgram_("ip");

    auto const dhcp = params.get("dhcp");
    // Only the JSON value true selects DHCP; "yes", 1 or a missing member mean static.
    bool const useDhcp = dhcp.present() && dhcp->IsTrue();

    if (!useDhcp) {
        StaticParams const config = parseStatic(params);

        // A running dhcpcd is released and stopped before the static address goes on.
        int const pid = isDhcpcdRunning(iface);
        if (pid > 0)
            stopDhcpcd_(dhcpcd, iface, pid);

        std::string const addressWithPrefix =
            config.address.to_string() + "/" + std::to_string(config.prefixLength);
        // Old addresses and cached routes go first, so only the new address remains.
        runCommand(ip, "addr", "flush", iface);
        runCommand(ip, "route", "flush", "cache");
        runCommand(ip, "addr", "add", addressWithPrefix, "broadcast", config.broadcast.to_string(), "dev",
                   iface);
        if (!config.gateway.is_unspecified())
            runCommand(ip, "route", "add", "default", "via", config.gateway.to_string());
    } else if (isDhcpcdRunning(iface) == -1) {
        runCommand(ip, "addr", "flush", iface);
        runCommand(ip, "route", "flush", "cache");
        runCommand(ip, "route", "add", "224.0.0.0/4", "dev", iface);
        runCommand(dhcpcd, iface);
    }

    // Needed in both modes; when it exists already the failure is ignored.
    runCommand(ip, "route", "add", "224.0.0.0/4", "dev", iface);

    // Empty when no candidate exists, which skips the DNS step.
    std::string const resolvconf = resolvconfPath_();
    if (!resolvconf.empty()) {
        // One record name for both modes, so the DHCP deletion removes exactly what static mode
        // published.
        std::string const record = iface + ".corvane";
        try {
            if (useDhcp) {
                CORVANE_LOG_COMPONENT(Logger::Debug, kComponent) << "Removing DNS entries";
                runCommand(resolvconf, "-f", "-d", record);
            } else {
                CORVANE_LOG_COMPONENT(Logger::Debug, kComponent) << "Adding DNS entries";
                auto const dns4 = getParamOrLegacy(params, "dns4", "ipDns");
                std::string text;
                if (isString(dns4))
                    text = dnsRecord(std::string(dns4->GetString(), dns4->GetStringLength()));
                // The record text goes to resolvconf on standard input; an empty text gives an
                // empty buffer and so an empty input.
                boost::asio::mutable_buffer const input(text.empty() ? nullptr : &text[0], text.size());
                runCommand(resolvconf, "-a", record, boost::process::std_in < input);
            }
        } catch (std::exception const& error) {
            // Logged only: the request still returns true.
            CORVANE_LOG_COMPONENT(Logger::Warn, kComponent) << "resolvconf " << error.what();
        }
    }

    return RapidJsonExt::makeValueRef(true);
}

int NetworkConfig::isDhcpcdRunning(std::string const& iface) const {
    for (std::string const& path :
         {settings_.runDir + "/dhcpcd-" + iface + ".pid", settings_.runDir + "/dhcpcd.pid"}) {
        int const pid = readPidFile(path);
        // pid > 0 keeps 0 and negative values away from kill, where they name process groups; the
        // comm check rejects a pid reused by another program.
        if (pid > 0 && isAlive(pid) && isDhcpcd_(pid))
            return pid;
    }
    return -1;
}

bool NetworkConfig::waitForPid(int pid, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline apart from wall-clock changes; the default 2 s allows
    // about 20 polls.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (isAlive(pid)) {
        // The alive test comes first, so a process that ends right at the deadline still gives
        // true.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool NetworkConfig::isIpAssigned(std::string const& iface, address_v4 const& address,
                                 address_v4 const& mask) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs const* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_name || iface != entry->ifa_name || !entry->ifa_addr || !entry->ifa_netmask)
            continue;
        if (entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask->sa_family != AF_INET)
            continue;
        auto const* entryAddress = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
        auto const* entryMask = reinterpret_cast<sockaddr_in const*>(entry->ifa_netmask);
        // ntohl turns the network-order fields into host order to match to_uint().
        found = ntohl(entryAddress->sin_addr.s_addr) == address.to_uint() &&
                ntohl(entryMask->sin_addr.s_addr) == mask.to_uint();
    }
    ::freeifaddrs(list);
    return found;
}

// A stale pid file may name any process by now; root must signal only dhcpcd.
bool NetworkConfig::isDhcpcd_(int pid) const {
    // With the default procRoot and pid 1234 this reads /proc/1234/comm.
    std::ifstream comm(settings_.procRoot + "/" + std::to_string(pid) + "/comm");
    std::string name;
    return comm && std::getline(comm, name) && name == "dhcpcd";
}

void NetworkConfig::stopDhcpcd_(boost::filesystem::path const& dhcpcd, std::string const& iface,
                                int pid) const {
    runCommand(dhcpcd, "--release", iface);
    // The release usually ends it; the pid may even have been reused since.
    if (!isAlive(pid) || !isDhcpcd_(pid))
        return;
    ::kill(pid, SIGTERM);
    // Stops here when it ended within the timeout or the pid now names another program; otherwise
    // SIGKILL follows.
    if (waitForPid(pid, settings_.dhcpcdStopTimeout) || !isDhcpcd_(pid))
        return;
    CORVANE_LOG_COMPONENT(Logger::Debug, kComponent) << "Terminating dhcpcd process";
    ::kill(pid, SIGKILL);
}

boost::filesystem::path NetworkConfig::findProgram_(std::string const& name) const {
    if (settings_.searchPath.empty())
        return boost::process::search_path(name);
    return boost::process::search_path(name, settings_.searchPath);
}

std::string NetworkConfig::resolvconfPath_() {
    std::lock_guard<std::mutex> const lock(resolvconfMutex_);
    // The optional tells an unprobed path from a probe that found none (the empty string); the
    // mutex guards the fill.
    if (!resolvconf_) {
        std::string chosen;
        for (std::string const& candidate : settings_.resolvconfCandidates) {
            if (boost::filesystem::exists(candidate)) {
                chosen = candidate;
                break;
            }
        }
        resolvconf_ = chosen;
    }
    return *resolvconf_;
}
