/*
 * Writes a flush snapshot as nested msgpack maps, filtering each level with passes() and recursing
 * into nodes that have dirty children.
 */
#include <rpc/packDirtyTree.h>

#include <string>

namespace {

// A node with dirty children passes whatever its own origin, so its subtree is still examined.
bool passes(PropertyStoreDirtyNode const& e, ChangeOrigin excluded) {
    std::string const& name = e.node->name();
    if (!name.empty() && name[0] == '_')
        return false;
    if (!e.children.empty())
        return true;
    return e.valueOrigin != ChangeOrigin::none && e.valueOrigin != excluded;
}

} // namespace

int packDirtyTree(msgpack::sbuffer& out, std::vector<PropertyStoreDirtyNode> const& nodes,
                  ChangeOrigin excluded) {
    RpcPacker packer(out);
    uint32_t entries = 0;
    for (auto const& e : nodes)
        entries += passes(e, excluded);
    // msgpack needs the map size first, so the same predicate runs twice; nodes "a" (user change),
    // "_b" and "c" (dirty children) give a map of 2.
    packer.pack_map(entries);
    int count = 0;
    for (auto const& e : nodes) {
        if (!passes(e, excluded))
            continue;
        std::string const& name = e.node->name();
        packRpcString(packer, name.data(), name.size());
        if (e.removed) {
            packer.pack_nil();
            ++count;
        } else if (e.children.empty()) {
            IntrusivePtr<PropertyDataBase> const value = e.node->value();
            if (value)
                packPropertyData(out, value);
            else
                packer.pack_map(0);
            ++count;
        } else {
            // A nested map adds the values inside it, not one, so a subtree that filtered to
            // nothing adds zero.
            count += packDirtyTree(out, e.children, excluded);
        }
    }
    return count;
}
