#pragma once

// How the layout's drawables read the property model: live values through
// bound observers, taken under the slots' spin flags. Main thread.

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyObserver.h>

namespace layout {

// The node when the observer's path was fully resolved, else empty.
inline IntrusivePtr<Property> observedNode(PropertyObserver const& observer) {
    if (!observer.complete())
        return {};
    return observer.node();
}

// The observed node's value; empty when unbound, unresolved or without value.
inline IntrusivePtr<PropertyDataBase> observedValue(PropertyObserver const& observer) {
    auto const node = observedNode(observer);
    return node ? node->value() : IntrusivePtr<PropertyDataBase>();
}

// A bound value's truth; a bound node without value is true while it has
// children; an unbound observer is false.
inline bool observedTruth(PropertyObserver const& observer) {
    auto const node = observedNode(observer);
    if (!node)
        return false;
    if (auto const value = node->value())
        return value->toBool();
    return !observer.children().empty();
}

} // namespace layout
