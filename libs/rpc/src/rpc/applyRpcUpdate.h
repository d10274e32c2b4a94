#pragma once

#include <properties/applyRpcUpdate.h>
#include <rpc/MsgPackObject.h>

// Merges a decoded server map into node's subtree (see the property library's
// applyRpcUpdate for the rules and what it throws).
inline void applyRpcUpdate(IntrusivePtr<Property>& node, MsgPackObject const& object, int origin) {
  applyRpcUpdate(node, object.object, origin);
}
