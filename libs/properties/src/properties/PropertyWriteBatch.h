// Several changes to one store's tree under a single hold of its treeMutex, in
// upgrade mode, converted to exclusive at the first change and kept so for a
// run of changes before readers get a turn: the dirty marking of a run then
// needs no locked instructions. Lookups and value writes of other threads go
// on outside those runs; their creations and removals, and the flush's
// collection, wait for the batch to end. The first change requests the
// store's flush, once.
//
// Lives on the stack of one thread, which makes no other call into the tree
// while it lives (every Property operation that locks would deadlock) and
// keeps the nodes it passes in referenced. Nodes must belong to the store.
// Each operation behaves as the Property operation named on it. The nodes it
// returns are bare pointers: the tree's shape cannot change under the batch's
// hold but through the batch itself, which unlinks no node, so each stays
// referenced by its parent's set while the batch lives.
#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/PropertyData.h>

#include <optional>
#include <string_view>

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

class PropertyStoreBase;

class PropertyWriteBatch {
public:
    explicit PropertyWriteBatch(PropertyStoreBase& store);
    PropertyWriteBatch(PropertyWriteBatch const&) = delete;
    PropertyWriteBatch& operator=(PropertyWriteBatch const&) = delete;
    ~PropertyWriteBatch() = default;

    // Property::findChild_; null when there is none.
    Property* findChild(Property const& parent, std::string_view name) const;
    // The child that is not removed, unchanged; else Property::getOrCreateChild
    // with an empty default.
    Property* findOrCreateChild(Property& parent, std::string_view name);
    // Property::assign.
    void assign(Property& node, IntrusivePtr<PropertyDataBase> value, ChangeOrigin origin);
    // Property::remove(true).
    void remove(Property& node);

private:
    void exclusive_();
    void changed_();

    PropertyStoreBase& store_;
    boost::upgrade_lock<boost::shared_mutex> lock_;
    std::optional<boost::upgrade_to_unique_lock<boost::shared_mutex>> write_;
    int run_ = 0;
    bool flushRequested_ = false;
};
