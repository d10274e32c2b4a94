#pragma once

// How the layout's drawables read the property model: live values through
// bound observers, taken under the slots' spin flags. Main thread.

#include <cstdint>
#include <string>

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>

namespace layout {

// A counted copy of the node's current value; empty when it has none.
inline IntrusivePtr<PropertyDataBase> nodeValue(Property const& node) {
    return node.value();
}

// The node when the observer's path was fully resolved, else empty.
inline IntrusivePtr<Property> observedNode(PropertyObserver const& observer) {
    if (!observer.complete())
        return {};
    return observer.node();
}

// The observed node's value; empty when unbound, unresolved or without value.
inline IntrusivePtr<PropertyDataBase> observedValue(PropertyObserver const& observer) {
    auto const node = observedNode(observer);
    return node ? nodeValue(*node) : IntrusivePtr<PropertyDataBase>();
}

// A bound value's truth; a bound node without value is true while it has
// children; an unbound observer is false.
inline bool observedTruth(PropertyObserver const& observer) {
    auto const node = observedNode(observer);
    if (!node)
        return false;
    if (auto const value = nodeValue(*node))
        return value->toBool();
    return !observer.children().empty();
}

inline std::string const& observerPath(PropertyObserver const& observer) {
    return observer.path();
}

inline int dataType(PropertyDataBase const& value) {
    return value.type();
}

inline std::string const& propertyName(Property const& node) {
    return node.name();
}

inline bool propertyDataLess(IntrusivePtr<PropertyDataBase> const& a,
                             IntrusivePtr<PropertyDataBase> const& b) {
    return ::propertyDataLess(*a, *b);
}

inline PropertyEnvironment makeEnvironment(PropertyStore& store) {
    return PropertyEnvironment(&store);
}

inline void addScopeVariable(PropertyEnvironment::Scope& scope, std::string const& name,
                             IntrusivePtr<Property> node) {
    scope.add(name, std::move(node));
}

inline int32_t& includeDepth(PropertyEnvironment& environment) {
    return environment.includeDepth;
}

// A node outside the tree: no parent, path equal to its name.
inline IntrusivePtr<Property> makeStandaloneProperty(PropertyEnvironment& environment,
                                                     std::string const& name,
                                                     IntrusivePtr<PropertyDataBase> value) {
    return IntrusivePtr<Property>(
        new Property(environment.store, nullptr, std::string(name), std::string(name), std::move(value)));
}

} // namespace layout
