#include <rpc/MsgPackObject.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// Reads the container headers of a value and makes nothing. msgpack-c takes
// room for a container's elements as soon as it meets its header, and its
// limits are per container only: a body of nil bytes under a header that
// claims as many elements would cost 16 bytes an element before it fails.
class ContainerCensus : public msgpack::null_visitor {
public:
    explicit ContainerCensus(std::size_t bodySize) : bodySize_(bodySize) {}

    // Same checks and texts as msgpack-c's unpack, in its order, then the total.
    bool start_array(uint32_t items) {
        if (items > bodySize_)
            throw msgpack::array_size_overflow("array size overflow");
        return open_(items);
    }
    bool start_map(uint32_t pairs) {
        if (pairs > bodySize_)
            throw msgpack::map_size_overflow("map size overflow");
        return open_(2 * uint64_t(pairs));
    }
    bool end_array() { return close_(); }
    bool end_map() { return close_(); }

private:
    bool open_(uint64_t elements) {
        if (++depth_ > MsgPackObject::kMaxDepth)
            throw msgpack::depth_size_overflow("depth size overflow");
        elements_ += elements;
        if (elements_ > MsgPackObject::kMaxElements)
            throw msgpack::size_overflow("element count overflow");
        return true;
    }
    bool close_() {
        --depth_;
        return true;
    }

    std::size_t const bodySize_;
    std::size_t depth_ = 0;
    uint64_t elements_ = 0;
};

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

MsgPackObject MsgPackObject::unpack(char const* data, std::size_t size) {
    // Malformed bytes end the census quietly; the unpack below reports them.
    ContainerCensus census(size);
    std::size_t offset = 0;
    msgpack::parse(data, size, offset, census);

    // No container holds more elements, no string more bytes, than the body
    // has bytes: a larger count in a header is a lie.
    msgpack::unpack_limit const limit(size, size, size, size, size, kMaxDepth);
    offset = 0;
    auto handle = std::make_shared<msgpack::object_handle>(
        msgpack::unpack(data, size, offset, nullptr, nullptr, limit));
    msgpack::object const o = handle->get();
    return MsgPackObject{std::move(handle), o};
}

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
