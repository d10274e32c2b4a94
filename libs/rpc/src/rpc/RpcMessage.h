#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <msgpack.hpp>

// One outgoing JSON-RPC 2.0 message. The constructor packs the head (map
// header, "jsonrpc", "method", "id" when there is one, and the key "params");
// the creator then packs exactly one params value through `params` and hands
// the message on as std::shared_ptr<RpcMessage const>, after which it does not
// change. The frame is the header, the head bytes and the params bytes, sent
// as three buffers.
class RpcMessage {
public:
    using Packer = msgpack::packer<msgpack::sbuffer>;

    // Throws msgpack::container_size_overflow for a method name over 2^32-1 bytes.
    RpcMessage(std::optional<int32_t> id, char const* method);
    RpcMessage(RpcMessage const&) = delete;
    RpcMessage& operator=(RpcMessage const&) = delete;

    // Packs text as str in its smallest form; container_size_overflow past 2^32-1 bytes.
    static void packString(Packer& packer, char const* data, std::size_t size);
    static void packString(Packer& packer, std::string const& s) { packString(packer, s.data(), s.size()); }
    // Packs bytes as bin in its smallest form; container_size_overflow past 2^32-1 bytes.
    static void packBinary(Packer& packer, void const* data, std::size_t size);

    // Start byte 0x01 and LEB128 body length, computed once. Params must be complete.
    std::vector<uint8_t> const& header() const;
    boost::asio::const_buffer headBytes() const { return {headBuffer_.data(), headBuffer_.size()}; }
    // The params stream itself, for writers that append raw msgpack.
    msgpack::sbuffer& paramsBuffer() { return paramsBuffer_; }
    boost::asio::const_buffer paramsBytes() const { return {paramsBuffer_.data(), paramsBuffer_.size()}; }

    std::optional<int32_t> const id;

private:
    msgpack::sbuffer headBuffer_{128};
    msgpack::sbuffer paramsBuffer_{128};
    mutable std::vector<uint8_t> header_;

public:
    Packer head{headBuffer_};
    Packer params{paramsBuffer_};
};
