#include <rpc/MsgPackObject.h>

#include <cstdint>
#include <stdexcept>

namespace {

// msgpack-c's own object builder, with one check more: msgpack-c takes room
// for a container's elements as soon as it meets its header, and its limits
// are per container only, so a body of nil bytes under a header that claims
// as many elements would cost 16 bytes an element before it fails. The
// elements of all containers together are counted as their headers come,
// before their room is taken. The parser is a template over its visitor's
// type, so these members hide the builder's own without virtual calls.
class BoundedObjectBuilder : public msgpack::v2::detail::create_object_visitor {
public:
    BoundedObjectBuilder(msgpack::unpack_limit const& limit, std::size_t bodySize)
        : create_object_visitor(nullptr, nullptr, limit), bodySize_(bodySize) {}

    // msgpack-c's checks and texts, in its order, then the total.
    bool start_array(uint32_t items) {
        if (items > bodySize_)
            throw msgpack::array_size_overflow("array size overflow");
        open_(items);
        return create_object_visitor::start_array(items);
    }
    bool start_map(uint32_t pairs) {
        if (pairs > bodySize_)
            throw msgpack::map_size_overflow("map size overflow");
        open_(2 * uint64_t(pairs));
        return create_object_visitor::start_map(pairs);
    }
    bool end_array() {
        --depth_;
        return create_object_visitor::end_array();
    }
    bool end_map() {
        --depth_;
        return create_object_visitor::end_map();
    }

private:
    void open_(uint64_t elements) {
        if (++depth_ > MsgPackObject::kMaxDepth)
            throw msgpack::depth_size_overflow("depth size overflow");
        elements_ += elements;
        if (elements_ > MsgPackObject::kMaxElements)
            throw msgpack::size_overflow("element count overflow");
    }

    std::size_t const bodySize_;
    std::size_t depth_ = 0;
    uint64_t elements_ = 0;
};

} // namespace

MsgPackObject MsgPackObject::unpack(char const* data, std::size_t size) {
    // No container holds more elements, no string more bytes, than the body
    // has bytes: a larger count in a header is a lie.
    msgpack::unpack_limit const limit(size, size, size, size, size, kMaxDepth);
    // What msgpack::unpack does, with the builder above in place of its own.
    auto zone = std::make_unique<msgpack::zone>();
    BoundedObjectBuilder builder(limit, size);
    builder.set_zone(*zone);
    builder.set_referenced(false);
    std::size_t offset = 0;
    msgpack::parse_return const ret = msgpack::v2::detail::parse_imp(data, size, offset, builder);
    auto handle = std::make_shared<msgpack::object_handle>();
    if (ret == msgpack::PARSE_SUCCESS || ret == msgpack::PARSE_EXTRA_BYTES)
        *handle = msgpack::object_handle(builder.data(), std::move(zone));
    msgpack::object const o = handle->get();
    return MsgPackObject{std::move(handle), o};
}

std::string_view MsgPackObject::bytesOf(msgpack::object const& o) {
    // msgpack-c leaves an empty one's pointer null when nothing before it in
    // the frame had bytes.
    if (o.type == msgpack::type::STR)
        return std::string_view(o.via.str.ptr, o.via.str.size);
    if (o.type == msgpack::type::BIN)
        return std::string_view(o.via.bin.ptr, o.via.bin.size);
    throw msgpack::type_error();
}

std::optional<MsgPackObject> MsgPackObject::find(std::string const& key) const {
    if (object.type != msgpack::type::MAP)
        throw std::runtime_error("Object is not a map");
    msgpack::object_kv const* kv = object.via.map.ptr;
    for (uint32_t i = 0; i < object.via.map.size; ++i, ++kv) {
        if (bytesOf(kv->key) == key)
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
