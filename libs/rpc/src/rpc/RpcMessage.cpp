/*
 * Packs the fixed head of an outgoing JSON-RPC message at construction and builds the frame header
 * on first request, once params are complete.
 */
#include <rpc/RpcMessage.h>

#include <cstring>

#include <rpc/FrameHeader.h>
#include <rpc/packPropertyData.h>

void RpcMessage::packString(Packer& packer, char const* data, std::size_t size) {
    packRpcString(packer, data, size);
}

void RpcMessage::packBinary(Packer& packer, void const* data, std::size_t size) {
    // Checked before the narrowing casts, which would otherwise silently wrap a larger size.
    if (size > 0xFFFFFFFFu)
        throw msgpack::container_size_overflow("container size overflow");
    packer.pack_bin(static_cast<uint32_t>(size));
    packer.pack_bin_body(static_cast<char const*>(data), static_cast<uint32_t>(size));
}

RpcMessage::RpcMessage(std::optional<int32_t> requestId, char const* method) : id(requestId) {
    // The count covers jsonrpc, method and params, plus id when there is one; the params value
    // itself is packed later by the creator.
    head.pack_map(id ? 4 : 3);
    packString(head, "jsonrpc", 7);
    packString(head, "2.0", 3);
    packString(head, "method", 6);
    packString(head, method, std::strlen(method));
    if (id) {
        packString(head, "id", 2);
        head.pack_int(*id);
    }
    packString(head, "params", 6);
}

std::vector<uint8_t> const& RpcMessage::header() const {
    if (header_.empty()) {
        // Room for the start byte and a two-byte LEB128 length, enough for bodies under 16384
        // bytes; longer bodies just grow the vector.
        header_.reserve(3);
        writeFrameHeader(header_, uint64_t(headBuffer_.size()) + paramsBuffer_.size(), kFramePlain);
    }
    return header_;
}
