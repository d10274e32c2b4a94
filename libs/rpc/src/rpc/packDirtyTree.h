#pragma once

#include <vector>

#include <properties/ChangeOrigin.h>
#include <properties/PropertyStoreBase.h>
#include <rpc/packPropertyData.h>

// Packs the changed part of a flush snapshot as one msgpack map for a "set"
// request: names starting with '_' are left out with their subtree; a leaf
// goes in only when its change origin is neither none nor `excludedOrigin`; a
// removed node with dirty children is nil; other nodes with dirty children
// become nested maps (possibly empty). Returns the number of values written.
// Reads value slots under their spin flags; takes no tree lock.
int packDirtyTree(msgpack::sbuffer& out, std::vector<PropertyStoreDirtyNode> const& nodes,
                  ChangeOrigin excludedOrigin);
