/*
 * Converts one scalar from a server message into a property value. When it cannot, it throws an
 * error naming the msgpack type by a fixed number.
 */
#include <rpc/propertyDataFromRpc.h>

#include <stdexcept>
#include <string>

namespace {

// The numbers the log line has always used (array 6, map 7, bin 8, ext 9,
// float32 10), whatever this msgpack-c release numbers its tags.
int typeNumber(msgpack::type::object_type t) {
    // Fixed numbers keep the error text the same across msgpack-c releases; an array gives
    // "Unsupported RPC node type 6".
    switch (t) {
    case msgpack::type::ARRAY:
        return 6;
    case msgpack::type::MAP:
        return 7;
    case msgpack::type::BIN:
        return 8;
    case msgpack::type::EXT:
        return 9;
    case msgpack::type::FLOAT32:
        return 10;
    default:
        return int(t);
    }
}

} // namespace

IntrusivePtr<PropertyDataBase> propertyDataFromRpc(msgpack::object const& o) {
    switch (o.type) {
    case msgpack::type::NIL:
        // nil maps to an empty pointer rather than to an error.
        return {};
    case msgpack::type::BOOLEAN:
        return makePropertyData(o.via.boolean);
    case msgpack::type::POSITIVE_INTEGER:
        return makePropertyData(std::uint64_t(o.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
        return makePropertyData(std::int64_t(o.via.i64));
    case msgpack::type::FLOAT64:
        return makePropertyData(o.via.f64);
    case msgpack::type::STR:
        // Built from pointer and size, so zero bytes inside the text are kept.
        return makePropertyData(std::string(o.via.str.ptr, o.via.str.size));
    default:
        throw std::runtime_error("Unsupported RPC node type " + std::to_string(typeNumber(o.type)));
    }
}
