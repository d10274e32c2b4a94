#include <rpc/MsgPackObject.h>

#include <cstring>
#include <stdexcept>

MsgPackObject MsgPackObject::unpack(char const* data, std::size_t size) {
    // No container holds more elements, no string more bytes, than the body
    // has bytes: a larger count in a header is a lie, and msgpack-c would take
    // room for all of it at once.
    msgpack::unpack_limit const limit(size, size, size, size, size, kMaxDepth);
    std::size_t offset = 0;
    auto handle = std::make_shared<msgpack::object_handle>(
        msgpack::unpack(data, size, offset, nullptr, nullptr, limit));
    msgpack::object const o = handle->get();
    return MsgPackObject{std::move(handle), o};
}

namespace {

struct Bytes {
    char const* ptr;
    uint32_t size;
};

Bytes bytesOf(msgpack::object const& o) {
    if (o.type == msgpack::type::STR)
        return {o.via.str.ptr, o.via.str.size};
    if (o.type == msgpack::type::BIN)
        return {o.via.bin.ptr, o.via.bin.size};
    throw msgpack::type_error();
}

} // namespace

std::string MsgPackObject::stringOf(msgpack::object const& o) {
    Bytes const b = bytesOf(o);
    return std::string(b.ptr, b.size);
}

std::optional<MsgPackObject> MsgPackObject::find(std::string const& key) const {
    if (object.type != msgpack::type::MAP)
        throw std::runtime_error("Object is not a map");
    msgpack::object_kv const* kv = object.via.map.ptr;
    for (uint32_t i = 0; i < object.via.map.size; ++i, ++kv) {
        Bytes const k = bytesOf(kv->key);
        if (k.size == key.size() && std::memcmp(k.ptr, key.data(), k.size) == 0)
            return part(kv->val);
    }
    return std::nullopt;
}

std::string MsgPackObject::stringAt(std::string const& key) const {
    auto value = find(key);
    if (!value)
        throw std::out_of_range("No such key '" + key + "'");
    return stringOf(value->object);
}
