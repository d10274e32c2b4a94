#pragma once

#include <cstddef>

#include <msgpack.hpp>

#include <properties/IntrusivePtr.h>
#include <properties/PropertyData.h>

using RpcPacker = msgpack::packer<msgpack::sbuffer>;

// Writes one value for the server: empty as nil, 'b' as a boolean, 'i' as the
// smallest integer form, 'f' as float64 (nil when NaN or infinite), anything
// else as its text.
void packPropertyData(msgpack::sbuffer& out, IntrusivePtr<PropertyDataBase> const& value);

// A double always as float64 (0xCB and 8 bytes big-endian); msgpack-c's own
// packer turns whole numbers into integers.
void packRpcFloat64(msgpack::sbuffer& out, double value);

// Text as msgpack str in its smallest form. Throws
// msgpack::container_size_overflow "container size overflow" past 2^32-1 bytes.
void packRpcString(RpcPacker& packer, char const* data, std::size_t size);
