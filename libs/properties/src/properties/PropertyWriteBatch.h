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

#include <algorithm>
#include <exception>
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

    // Property::liveChild_; null when there is none.
    Property* findChild(Property const& parent, std::string_view name) const;
    // The child that is not removed, unchanged; else Property::getOrCreateChild
    // with an empty default.
    Property* findOrCreateChild(Property& parent, std::string_view name);
    // The child that is not removed, unchanged, with `made` false; else, with
    // `made` true, a new child holding makeValue()'s value, as
    // Property::getOrCreateChild with an empty default and then
    // Property::assign (value, origin) leave it, in one step. When makeValue
    // throws, the child is made without a value and the exception passes on.
    template <class MakeValue>
    Property* findOrCreateChild(Property& parent, std::string_view name, ChangeOrigin origin,
                                MakeValue&& makeValue, bool& made);
    // Property::assign.
    void assign(Property& node, IntrusivePtr<PropertyDataBase> value, ChangeOrigin origin);
    // Property::remove(true).
    void remove(Property& node);

private:
    void exclusive_();
    void changed_();
    // A new child at `where` holding `value` (moved from), change mark `mark`.
    Property* create_(Property& parent, std::string_view name, IntrusivePtr<PropertyDataBase>& value,
                      ChangeOrigin mark, Property::InsertPoint const& where);

    PropertyStoreBase& store_;
    boost::upgrade_lock<boost::shared_mutex> lock_;
    std::optional<boost::upgrade_to_unique_lock<boost::shared_mutex>> write_;
    int run_ = 0;
    bool flushRequested_ = false;
};

template <class MakeValue>
Property* PropertyWriteBatch::findOrCreateChild(Property& parent, std::string_view name, ChangeOrigin origin,
                                                MakeValue&& makeValue, bool& made) {
    Property::InsertPoint where;
    made = false;
    if (Property* child = parent.findForInsert_(name, where))
        return child;
    made = true;
    // Made in place (no slot-to-slot move, so no flags taken).
    std::exception_ptr failed;
    IntrusivePtr<PropertyDataBase> value = [&]() -> IntrusivePtr<PropertyDataBase> {
        try {
            return makeValue();
        } catch (...) {
            failed = std::current_exception();
            return {};
        }
    }();
    Property* child = create_(
        parent, name, value, failed ? ChangeOrigin::program : std::max(origin, ChangeOrigin::program), where);
    if (failed)
        std::rethrow_exception(failed);
    return child;
}
