#pragma once

// Test support: a property store that is never started (no flushes), with dotted-path helpers.

#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyStore.h>
#include <proptest/PropertyPath.h>

#include <memory>
#include <string>

namespace layout::test {

struct TestTree {
    std::shared_ptr<PropertyStore> store = std::make_shared<PropertyStore>();

    // The node at a dotted path, created without values where missing.
    IntrusivePtr<Property> node(std::string const& path) {
        IntrusivePtr<Property> const found = proptest::findNode(store->root, path, '.');
        return found ? found : proptest::makeNode(store->root, path, {}, '.');
    }

    template <class T> void set(std::string const& path, T const& v) {
        node(path)->assign(makePropertyData(v), ChangeOrigin::program);
    }

    IntrusivePtr<PropertyDataBase> value(std::string const& path) { return node(path)->value(); }
    ChangeOrigin origin(std::string const& path) { return node(path)->changeMark(); }
    PropertyEnvironment environment() { return PropertyEnvironment(store.get()); }
};

} // namespace layout::test
