/*
 * Turns property values into msgpack for the server, with its own string and float64 writers so
 * sizes are checked and doubles keep their type.
 */
#include <rpc/packPropertyData.h>

#include <cmath>
#include <cstring>
#include <string>

void packRpcString(RpcPacker& packer, char const* data, std::size_t size) {
    if (size > 0xFFFFFFFFu)
        throw msgpack::container_size_overflow("container size overflow");
    packer.pack_str(static_cast<uint32_t>(size));
    packer.pack_str_body(data, static_cast<uint32_t>(size));
}

void packRpcFloat64(msgpack::sbuffer& out, double value) {
    uint64_t bits = 0;
    // memcpy copies the IEEE bit pattern; the loop emits it most significant byte first, so 1.0
    // becomes CB 3F F0 00 00 00 00 00 00.
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[9];
    bytes[0] = char(0xCB);
    for (int i = 0; i < 8; ++i)
        bytes[1 + i] = char(bits >> (56 - 8 * i));
    out.write(bytes, sizeof bytes);
}

void packPropertyData(msgpack::sbuffer& out, IntrusivePtr<PropertyDataBase> const& slot) {
    RpcPacker packer(out);
    IntrusivePtr<PropertyDataBase> const value = slot;
    if (!value) {
        packer.pack_nil();
        return;
    }
    switch (value->type()) {
    case 'b':
        if (value->toBool())
            packer.pack_true();
        else
            packer.pack_false();
        return;
    case 'f': {
        double const d = value->toDouble();
        if (std::isfinite(d))
            packRpcFloat64(out, d);
        else
            packer.pack_nil();
        return;
    }
    case 'i':
        packer.pack_int64(value->toInteger());
        return;
    default: {
        // Any other type, strings included, goes as the text toString() gives.
        std::string const s = value->toString();
        packRpcString(packer, s.data(), s.size());
        return;
    }
    }
}
