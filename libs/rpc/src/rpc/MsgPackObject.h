#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <msgpack.hpp>

// One decoded incoming msgpack value, or a part of one. Every part shares the
// frame's object handle (which owns all strings and binaries of the frame), so
// a part stays valid on any thread while any MsgPackObject of the frame lives.
struct MsgPackObject {
    std::shared_ptr<msgpack::object_handle> handle; // empty in an empty object
    msgpack::object object;                         // nil in an empty object

    // Containers nested deeper than this are refused: far more than any tree
    // the server has, and what bounds every walk of a message or of the tree
    // that its messages build.
    static constexpr std::size_t kMaxDepth = 64;
    // Elements (array items, map keys and values) of all the containers of a
    // value together: far more than any tree the server has (a state of
    // 10,000 properties has about 30,000), and it keeps the objects of one
    // frame within 16 MB however many elements its bytes claim.
    static constexpr std::size_t kMaxElements = 1000000;

    // Unpacks the first msgpack value of the bytes (later bytes are ignored).
    // Refuses container sizes that `size` bytes cannot hold ("map size
    // overflow", "array size overflow"), nesting beyond kMaxDepth ("depth size
    // overflow") and more than kMaxElements elements in all ("element count
    // overflow", a msgpack::size_overflow), each at the header that breaks
    // the bound, before room for its elements is taken. Throws msgpack's
    // unpack errors.
    static MsgPackObject unpack(char const* data, std::size_t size);

    // A part of this object's frame.
    MsgPackObject part(msgpack::object const& o) const { return MsgPackObject{handle, o}; }

    // Value of the first entry whose key has these bytes. Throws
    // std::runtime_error "Object is not a map", or msgpack::type_error for a key
    // met on the way that is neither str nor bin.
    std::optional<MsgPackObject> find(std::string const& key) const;

    // The str or bin value of `key`. Throws std::out_of_range "No such key '<key>'"
    // or msgpack::type_error for another type.
    std::string stringAt(std::string const& key) const;

    // True for str and bin.
    static bool isString(msgpack::object const& o) {
        return o.type == msgpack::type::STR || o.type == msgpack::type::BIN;
    }
    // The bytes of a str or bin, a view into the frame; throws
    // msgpack::type_error otherwise. An empty one may have a null data():
    // compare it as a view, never hand its data() to memcmp or memcpy.
    static std::string_view bytesOf(msgpack::object const& o);
    // The same bytes copied.
    static std::string stringOf(msgpack::object const& o) { return std::string(bytesOf(o)); }
};
