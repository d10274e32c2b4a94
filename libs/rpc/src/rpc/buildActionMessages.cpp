/*
 * Each builder packs a params map whose declared size must match the pairs that follow: three for
 * ipAddress, two for factoryDefaults.
 */
#include <rpc/buildActionMessages.h>

std::shared_ptr<RpcMessage> buildIpAddressMessage(std::int32_t id, bool dhcp,
                                                  boost::asio::ip::address_v4 const& address,
                                                  boost::asio::ip::address_v4 const& subnet) {
    auto message = std::make_shared<RpcMessage>(id, "ipAddress");
    message->params.pack_map(3);
    RpcMessage::packString(message->params, "dhcp");
    message->params.pack(dhcp);
    RpcMessage::packString(message->params, "ipAddress");
    RpcMessage::packString(message->params, address.to_string());
    RpcMessage::packString(message->params, "ipSubnet");
    RpcMessage::packString(message->params, subnet.to_string());
    return message;
}

std::shared_ptr<RpcMessage> buildFactoryDefaultsMessage(std::int32_t id, bool keepIp) {
    auto message = std::make_shared<RpcMessage>(id, "factoryDefaults");
    message->params.pack_map(2);
    RpcMessage::packString(message->params, "restoreDefaults");
    // Always true; only keepIp varies with the caller.
    message->params.pack(true);
    RpcMessage::packString(message->params, "keepIp");
    message->params.pack(keepIp);
    return message;
}
