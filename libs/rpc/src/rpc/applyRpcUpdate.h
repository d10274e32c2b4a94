#pragma once

#include <msgpack.hpp>

#include <properties/ChangeOrigin.h>
#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

// Merges a msgpack map from the server into node's subtree: keys are child
// names (str or bin), nested maps are subtrees, nil removes the child, scalars
// are written with `origin` when they differ from the child's value. A pair
// that fails is logged at severity 4 as "Failed to assign to '<key>' - <what>"
// and the merge goes on. Throws std::runtime_error "Object is not a map" when
// `object` is no map (nothing changed), and msgpack::type_error for a key of
// another type (earlier pairs stay applied). Any thread; holds the store's
// tree lock for the whole merge (see PropertyWriteBatch), so the caller must
// hold none. Nested maps take heap, not stack.
void applyRpcUpdate(IntrusivePtr<Property>& node, msgpack::object const& object, ChangeOrigin origin);
