#include <rpc/applyRpcUpdate.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zarn/logger/logger>

#include <properties/PropertyStoreBase.h>
#include <properties/PropertyWriteBatch.h>
#include <rpc/propertyDataFromRpc.h>

namespace {

std::string keyOf(msgpack::object const& key) {
    if (key.type == msgpack::type::STR)
        return std::string(key.via.str.ptr, key.via.str.size);
    if (key.type == msgpack::type::BIN)
        return std::string(key.via.bin.ptr, key.via.bin.size);
    throw msgpack::type_error();
}

// Whether `current` equals what propertyDataFromRpc would make of `o`, told
// without making it; false for the types it refuses.
bool holds(IntrusivePtr<PropertyDataBase> const& current, msgpack::object const& o) {
    PropertyDataBase const* v = current.get(); // `current` keeps it alive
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
        std::string const& text = static_cast<PropertyDataString const*>(v)->value();
        return text.size() == o.via.str.size && std::memcmp(text.data(), o.via.str.ptr, text.size()) == 0;
    }
    default:
        return false;
    }
}

void logFailure(std::string const& name, char const* what) {
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "Failed to assign to '" << name << "' - " << what;
}

// One map being merged: its node, the pairs left, and the key it came under
// (for the log line when one of its keys is bad).
struct Level {
    IntrusivePtr<Property> node;
    msgpack::object_kv const* next;
    msgpack::object_kv const* end;
    std::string key;
};

} // namespace

void applyRpcUpdate(IntrusivePtr<Property>& node, msgpack::object const& object, ChangeOrigin origin) {
    if (object.type != msgpack::type::MAP)
        throw std::runtime_error("Object is not a map");
    PropertyWriteBatch batch(*node->store());
    // Nested maps go on an explicit stack: however deep a message is nested,
    // the merge's own stack stays flat (it may run on a coroutine's).
    std::vector<Level> stack;
    stack.push_back(Level{node, object.via.map.ptr, object.via.map.ptr + object.via.map.size, {}});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.end) {
            stack.pop_back();
            continue;
        }
        msgpack::object_kv const& kv = *level.next++;
        std::string name;
        try {
            name = keyOf(kv.key);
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
            IntrusivePtr<Property> child = batch.findChild(*level.node, name);
            if (!child) {
                if (value.type == msgpack::type::NIL)
                    continue;
                child = batch.findOrCreateChild(*level.node, name);
            }
            if (value.type == msgpack::type::MAP) {
                stack.push_back(
                    Level{std::move(child), value.via.map.ptr, value.via.map.ptr + value.via.map.size, name});
            } else if (value.type == msgpack::type::NIL) {
                batch.remove(*child);
            } else if (!holds(child->value(), value)) {
                batch.assign(*child, propertyDataFromRpc(value), origin);
            }
        } catch (std::exception const& e) {
            logFailure(name, e.what());
        }
    }
}
