#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ip/address_v4.hpp>

#include <rpc/RpcMessage.h>

// The requests the unit's menus send the control server, complete and ready
// for RpcController::sendMessage. Any thread.

// "ipAddress" {"dhcp": dhcp, "ipAddress": address, "ipSubnet": subnet}, the
// addresses in dotted decimal.
std::shared_ptr<RpcMessage> buildIpAddressMessage(std::int32_t id, bool dhcp,
                                                  boost::asio::ip::address_v4 const& address,
                                                  boost::asio::ip::address_v4 const& subnet);

// "factoryDefaults" {"restoreDefaults": true, "keepIp": keepIp}.
std::shared_ptr<RpcMessage> buildFactoryDefaultsMessage(std::int32_t id, bool keepIp);
