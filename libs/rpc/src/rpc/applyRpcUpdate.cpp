#include <rpc/applyRpcUpdate.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include <zarn/logger/logger>

#include <properties/PropertyStoreBase.h>
#include <properties/PropertyWriteBatch.h>
#include <rpc/MsgPackObject.h>
#include <rpc/propertyDataFromRpc.h>

namespace {

// Whether `v` equals what propertyDataFromRpc would make of `o`, told
// without making it; false for the types it refuses.
bool holds(PropertyDataBase const* v, msgpack::object const& o) {
    if (!v)
        return false;
    switch (o.type) {
    case msgpack::type::BOOLEAN:
        return v->type() == 'b' && v->toBool() == o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        return v->type() == 'i' && v->toInteger() == static_cast<std::int64_t>(o.via.u64);
    case msgpack::type::NEGATIVE_INTEGER:
        return v->type() == 'i' && v->toInteger() == o.via.i64;
    case msgpack::type::FLOAT64:
        return v->type() == 'f' && v->toDouble() == o.via.f64;
    case msgpack::type::STR: {
        if (v->type() != 's')
            return false;
        std::string_view const text = static_cast<PropertyDataString const*>(v)->value();
        return text == MsgPackObject::bytesOf(o);
    }
    default:
        return false;
    }
}

void logFailure(std::string_view name, char const* what) {
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "Failed to assign to '" << name << "' - " << what;
}

// One map being merged: its node (held by the caller or by its parent's set),
// the pairs left, and the key it came under (for the log line when one of its
// keys is bad).
struct Level {
    Property* node;
    msgpack::object_kv const* next;
    msgpack::object_kv const* end;
    std::string_view key;
};

// Nesting that a merge's stack holds without growing: deeper than the server's tree.
constexpr std::size_t kUsualDepth = 16;

} // namespace

void applyRpcUpdate(IntrusivePtr<Property>& node, msgpack::object const& object, ChangeOrigin origin) {
    if (object.type != msgpack::type::MAP)
        throw std::runtime_error("Object is not a map");
    PropertyWriteBatch batch(*node->store());
    // Nested maps go on an explicit stack: however deep a message is nested,
    // the merge's own stack stays flat (it may run on a coroutine's).
    std::vector<Level> stack;
    stack.reserve(kUsualDepth);
    stack.push_back(Level{node.get(), object.via.map.ptr, object.via.map.ptr + object.via.map.size, {}});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        msgpack::object_kv const& kv = *level.next++;
        std::string_view name;
        try {
            name = MsgPackObject::bytesOf(kv.key);
        } catch (std::exception const& e) {
            if (stack.size() == 1)
                throw; // a bad key of the message's own map is the caller's to report
            // A bad key fails the pair its map is the value of: the rest of
            // that map is skipped, the enclosing map goes on.
            logFailure(level.key, e.what());
            stack.pop_back();
            continue;
        }
        msgpack::object const& value = kv.val;
        try {
            if (value.type == msgpack::type::NIL) {
                if (Property* child = batch.findChild(*level.node, name))
                    batch.remove(*child);
                continue;
            }
            if (value.type == msgpack::type::MAP) {
                Property* child = batch.findOrCreateChild(*level.node, name);
                stack.push_back(
                    Level{child, value.via.map.ptr, value.via.map.ptr + value.via.map.size, name});
                continue;
            }
            // A missing child is made holding the value at once; an
            // existing one is written when its value differs.
            bool made = false;
            Property* child = batch.findOrCreateChild(
                *level.node, name, origin, [&value] { return propertyDataFromRpc(value); }, made);
            if (!made && !child->testValue([&value](PropertyDataBase const* v) { return holds(v, value); }))
                batch.assign(*child, propertyDataFromRpc(value), origin);
        } catch (std::exception const& e) {
            logFailure(name, e.what());
        }
    }
}
