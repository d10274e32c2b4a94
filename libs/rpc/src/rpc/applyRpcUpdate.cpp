#include <rpc/applyRpcUpdate.h>

#include <stdexcept>
#include <string>

#include <zarn/logger/logger>

#include <rpc/propertyDataFromRpc.h>

namespace {

std::string keyOf(msgpack::object const& key) {
    if (key.type == msgpack::type::STR)
        return std::string(key.via.str.ptr, key.via.str.size);
    if (key.type == msgpack::type::BIN)
        return std::string(key.via.bin.ptr, key.via.bin.size);
    throw msgpack::type_error();
}

} // namespace

void applyRpcUpdate(IntrusivePtr<Property>& node, msgpack::object const& object, int origin) {
    if (object.type != msgpack::type::MAP)
        throw std::runtime_error("Object is not a map");
    msgpack::object_kv const* kv = object.via.map.ptr;
    for (uint32_t i = 0; i < object.via.map.size; ++i, ++kv) {
        std::string name = keyOf(kv->key);
        msgpack::object const& value = kv->val;
        try {
            IntrusivePtr<Property> child = node->findChild(name);
            if (!child) {
                if (value.type == msgpack::type::NIL)
                    continue;
                child = node->getOrCreateChild(name, IntrusivePtr<PropertyDataBase>());
            }
            if (value.type == msgpack::type::MAP) {
                applyRpcUpdate(child, value, origin);
            } else if (value.type == msgpack::type::NIL) {
                child->remove(true);
            } else {
                IntrusivePtr<PropertyDataBase> v = propertyDataFromRpc(value);
                if (!propertyDataEqual(child->value(), v))
                    child->assign(std::move(v), origin);
            }
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
                << "Failed to assign to '" << name << "' - " << e.what();
        }
    }
}
