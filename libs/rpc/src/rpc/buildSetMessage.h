#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <properties/ChangeOrigin.h>
#include <properties/PropertyStoreBase.h>
#include <rpc/RpcMessage.h>

// Packs the snapshot list into the message's params as one map (see
// packDirtyTree.h); returns the number of values.
int packDirtyTree(std::shared_ptr<RpcMessage> const& message,
                  std::vector<PropertyStoreDirtyNode> const& nodes, ChangeOrigin excludedOrigin);

// A request `method` whose params hold the changes of the root snapshot's
// children that did not come with `excludedOrigin`; empty when it would carry
// no value. Called from the store's flush callback (pool thread).
std::shared_ptr<RpcMessage> buildSetMessage(char const* method, std::optional<int32_t> id,
                                            PropertyStoreDirtyNode const& root, ChangeOrigin excludedOrigin);
