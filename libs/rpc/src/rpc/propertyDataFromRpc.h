#pragma once

#include <msgpack.hpp>

#include <properties/IntrusivePtr.h>
#include <properties/PropertyData.h>

// The value for one msgpack scalar sent by the server: nil gives an empty
// pointer; booleans, integers (2^63 and above wrap to negative), float64 and
// strings give the matching kind. Throws std::runtime_error
// "Unsupported RPC node type <n>" for arrays, maps, bin, ext and float32.
IntrusivePtr<PropertyDataBase> propertyDataFromRpc(msgpack::object const& object);
