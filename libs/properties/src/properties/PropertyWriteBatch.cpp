#include <properties/PropertyWriteBatch.h>

#include <properties/PropertyStoreBase.h>

#include <algorithm>

namespace {

// Changes made in one exclusive run before the hold drops back to upgrade
// mode and readers get a turn (a run takes some tens of microseconds); a
// server state makes thousands of changes, and a conversion for each would
// cost more than the change itself.
constexpr int kExclusiveRun = 256;

} // namespace

PropertyWriteBatch::PropertyWriteBatch(PropertyStoreBase& store) : store_(store), lock_(store.treeMutex) {}

void PropertyWriteBatch::exclusive_() {
    if (write_ && run_ >= kExclusiveRun)
        write_.reset();
    if (!write_) {
        write_.emplace(lock_);
        run_ = 0;
    }
    ++run_;
}

void PropertyWriteBatch::changed_() {
    // The flush waits for this hold to end, so one request covers every
    // change of the batch.
    if (!flushRequested_) {
        flushRequested_ = true;
        store_.requestFlush();
    }
}

Property* PropertyWriteBatch::findChild(Property const& parent, std::string_view name) const {
    return parent.liveChild_(name);
}

Property* PropertyWriteBatch::findOrCreateChild(Property& parent, std::string_view name) {
    Property::InsertPoint where;
    if (Property* child = parent.findForInsert_(name, where))
        return child;
    IntrusivePtr<PropertyDataBase> none;
    return create_(parent, name, none, ChangeOrigin::program, where);
}

Property* PropertyWriteBatch::create_(Property& parent, std::string_view name,
                                      IntrusivePtr<PropertyDataBase>& value, ChangeOrigin mark,
                                      Property::InsertPoint const& where) {
    exclusive_();
    Property* child = parent.insertChild_(std::string(name), value, where, mark);
    changed_();
    return child;
}

void PropertyWriteBatch::assign(Property& node, IntrusivePtr<PropertyDataBase> value, ChangeOrigin origin) {
    exclusive_();
    // `value` takes the old value, dropped on return.
    node.exchangeValue_(value);
    node.markChangedExclusive_(std::max(origin, ChangeOrigin::program));
    changed_();
}

void PropertyWriteBatch::remove(Property& node) {
    exclusive_();
    if (node.removeLocked_(true))
        changed_();
}
