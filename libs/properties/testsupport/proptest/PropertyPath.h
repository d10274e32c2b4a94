// Walks to the node at a path of names, for tests that name nodes by path.
#pragma once

#include <properties/Property.h>

#include <algorithm>
#include <string>

namespace proptest {

// The node at `path` below `node`, its names split at `separator`; empty
// when a name on the way is missing.
inline IntrusivePtr<Property> findNode(IntrusivePtr<Property> node, std::string const& path,
                                       char separator = '/') {
    std::size_t from = 0;
    while (node && from <= path.size()) {
        std::size_t const end = std::min(path.find(separator, from), path.size());
        node = node->findChild(path.substr(from, end - from));
        from = end + 1;
    }
    return node;
}

// The node at `path` below `node`, made where missing: the nodes on the way
// without a value, the last one with `value`, which an existing last node
// takes (Property::getOrCreateChild).
inline IntrusivePtr<Property> makeNode(IntrusivePtr<Property> node, std::string const& path,
                                       IntrusivePtr<PropertyDataBase> const& value = {},
                                       char separator = '/') {
    std::size_t from = 0;
    for (;;) {
        std::size_t const end = std::min(path.find(separator, from), path.size());
        std::string const name = path.substr(from, end - from);
        if (end == path.size())
            return node->getOrCreateChild(name, value);
        IntrusivePtr<Property> const child = node->findChild(name);
        node = child ? child : node->getOrCreateChild(name, {});
        from = end + 1;
    }
}

} // namespace proptest
