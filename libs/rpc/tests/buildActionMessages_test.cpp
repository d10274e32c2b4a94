/*
 * Checks the exact head and params bytes of the ipAddress and factoryDefaults requests for both
 * values of their flag.
 */
#include <rpc/buildActionMessages.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(boost::asio::const_buffer const& buffer) {
    return std::string(static_cast<char const*>(buffer.data()), buffer.size());
}

// Every head ends with the params key; its value comes from the params buffer.
std::string const kHeadTail = "\xA6params";

} // namespace

TEST(buildActionMessages, IpAddressRequestBytes) {
    for (bool dhcp : {false, true}) {
        SCOPED_TRACE(dhcp);
        auto const m = buildIpAddressMessage(7, dhcp, boost::asio::ip::make_address_v4("10.1.2.3"),
                                             boost::asio::ip::make_address_v4("255.255.255.0"));
        // The id 7 passed in closes the envelope just before the params key.
        EXPECT_EQ(bytes(m->headBytes()), "\x84\xA7jsonrpc\xA3"
                                         "2.0\xA6method\xA9ipAddress\xA2id\x07" +
                                             kHeadTail);
        // The params map keeps the key order dhcp, ipAddress, ipSubnet, and only the dhcp flag
        // byte changes between runs; both addresses are packed as dotted text.
        EXPECT_EQ(bytes(m->paramsBytes()), std::string("\x83\xA4"
                                                       "dhcp") +
                                               (dhcp ? "\xC3" : "\xC2") +
                                               "\xA9ipAddress\xA8"
                                               "10.1.2.3\xA8ipSubnet\xAD"
                                               "255.255.255.0");
    }
}

TEST(buildActionMessages, FactoryDefaultsRequestBytes) {
    for (bool keepIp : {false, true}) {
        SCOPED_TRACE(keepIp);
        auto const m = buildFactoryDefaultsMessage(12, keepIp);
        EXPECT_EQ(bytes(m->headBytes()), "\x84\xA7jsonrpc\xA3"
                                         "2.0\xA6method\xAF"
                                         "factoryDefaults\xA2id\x0C" +
                                             kHeadTail);
        EXPECT_EQ(bytes(m->paramsBytes()),
                  std::string("\x82\xAFrestoreDefaults\xC3\xA6keepIp") + (keepIp ? "\xC3" : "\xC2"));
    }
}
