// Where dotted property paths resolve: the store's root plus a stack of
// scopes of named nodes (loop variables of the layout and the like).
#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class PropertyStoreBase;

class PropertyEnvironment {
public:
    // Pushes itself on the environment's stack for its lifetime; lives on
    // the stack of the walk that uses it, so it also goes when that throws.
    class Scope {
    public:
        explicit Scope(PropertyEnvironment& environment);
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;
        ~Scope();

        void add(std::string name, IntrusivePtr<Property> node);

        PropertyEnvironment& environment;
        std::vector<std::pair<std::string, IntrusivePtr<Property>>> variables; // insertion order
    };

    explicit PropertyEnvironment(PropertyStoreBase* store) : store(store) {}

    // The node a path leads to and whether the whole path was found; else the
    // deepest node found on the way. The first segment may name a scope
    // variable (innermost scope first); otherwise the path starts at the root.
    // An empty path is the root; an empty segment is never found; a trailing
    // dot is ignored.
    std::pair<IntrusivePtr<Property>, bool> resolve(std::string const& path) const;

    // The node when resolve() reaches the end of the path, else empty.
    IntrusivePtr<Property> find(std::string const& path) const;

    PropertyStoreBase* store;
    std::vector<Scope*> scopes; // last is innermost
    std::int32_t includeDepth = 0;
};
