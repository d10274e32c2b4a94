#pragma once

// Test support: a property store that is never started (no flushes), with dotted-path helpers.

#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyStore.h>

#include <memory>
#include <string>

namespace layout::test {

struct TestTree {
    std::shared_ptr<PropertyStore> store = std::make_shared<PropertyStore>();

    // The node at a dotted path, created without values where missing.
    IntrusivePtr<Property> node(std::string const& path) {
        IntrusivePtr<Property> at = store->root;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t const dot = std::min(path.find('.', start), path.size());
            std::string const name = path.substr(start, dot - start);
            auto child = at->findChild(name);
            at = child ? child : at->getOrCreateChild(name, IntrusivePtr<PropertyDataBase>());
            start = dot + 1;
        }
        return at;
    }

    template <class T> void set(std::string const& path, T const& v) {
        node(path)->assign(makePropertyData(v), ChangeOrigin::program);
    }

    IntrusivePtr<PropertyDataBase> value(std::string const& path) { return node(path)->value(); }
    ChangeOrigin origin(std::string const& path) { return node(path)->changeMark(); }
    PropertyEnvironment environment() { return PropertyEnvironment(store.get()); }
};

} // namespace layout::test
