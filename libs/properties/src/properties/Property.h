// Node of the property tree: name, path, value, observers, change marks and
// children ordered by name. Owned by a PropertyStoreBase and shared through
// IntrusivePtr<Property>; a node lives while a counted reference exists.
//
// The tree's shape is guarded by the store's treeMutex, each value slot by
// its spin flag, the observer list by the node's observer mutex. Writes need
// the store to be alive.
#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/PropertyData.h>

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive/set.hpp>

class PropertyStoreBase;

class Property {
public:
    // Called by the flush with the node's current value and the change origin.
    using Observer = std::function<void(IntrusivePtr<PropertyDataBase> const&, int)>;
    // Identifies one observer entry; stays harmless after the entry is gone.
    using ObserverHandle = std::uint64_t;

    Property(PropertyStoreBase* store, Property* parent, std::string name, std::string path,
             IntrusivePtr<PropertyDataBase> value);
    Property(Property const&) = delete;
    Property& operator=(Property const&) = delete;
    ~Property();

    // Path a child named `name` of `parent` gets ("/root/a/b").
    static std::string path(Property const& parent, std::string const& name);

    std::string const& name() const { return name_; }
    std::string const& path() const { return path_; }
    PropertyStoreBase* store() const { return store_; }

    // A copy of the current value (empty for a node that only groups children).
    IntrusivePtr<PropertyDataBase> value() const { return value_; }

    // The child of that name that is not removed, else empty. findChild takes
    // treeMutex shared; findChild_ expects the caller to hold it.
    IntrusivePtr<Property> findChild(std::string const& name) const;
    IntrusivePtr<Property> findChild_(std::string const& name) const;

    // Children that are not removed, in name order. children() takes treeMutex
    // shared; children_ expects the caller to hold it.
    std::vector<IntrusivePtr<Property>> children() const;
    std::vector<IntrusivePtr<Property>> children_() const;

    // The child named `name`, created with `defaultValue` when missing; an
    // existing child whose value differs from the default takes the default.
    IntrusivePtr<Property> getOrCreateChild(std::string name, IntrusivePtr<PropertyDataBase> defaultValue);

    // Unconditional write with origin max(origin, 1); returns the new value.
    IntrusivePtr<PropertyDataBase> assign(IntrusivePtr<PropertyDataBase> value, int origin);

    // Marks this node (self) or all its children removed; the next flush
    // reports and purges them.
    void remove(bool self);

    // New entries go to the front: the flush calls the newest first. Both are
    // safe from inside a callback of this node (changes then take effect when
    // the running notification ends).
    ObserverHandle addObserver(Observer observer);
    void removeObserver(ObserverHandle handle);
    void clearObservers_();
    bool hasObservers() const;

    bool isRemoved() const { return removed_.load(); }
    bool isDirty() const { return dirty_.load(); }
    int changeMark() const { return changeMark_.load(); }
    std::int32_t refCount() const { return refCount_.load(); }
    // Parent pointer; null for the root and for removed nodes. Caller holds treeMutex.
    Property* parent_() const { return parent_ptr_; }

private:
    friend class PropertyStoreBase;
    friend void intrusivePtrAddRef(Property* p) { p->refCount_.fetch_add(1, std::memory_order_relaxed); }
    friend void intrusivePtrRelease(Property* p) {
        if (p->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p;
    }

    struct ObserverEntry {
        ObserverHandle handle;
        Observer observer;
        bool dropped = false; // removed while its node was being notified
    };

    struct NameLess {
        bool operator()(Property const& a, Property const& b) const { return a.name_ < b.name_; }
        bool operator()(std::string const& a, Property const& b) const { return a < b.name_; }
        bool operator()(Property const& a, std::string const& b) const { return a.name_ < b; }
    };

    using Hook = boost::intrusive::set_member_hook<>;
    Hook hook_;

    using Children =
        boost::intrusive::set<Property, boost::intrusive::member_hook<Property, Hook, &Property::hook_>,
                              boost::intrusive::compare<NameLess>,
                              boost::intrusive::constant_time_size<true>>;

    // Callers hold treeMutex (shared is enough).
    void markDirty_();
    // Callers hold treeMutex exclusive.
    void markRemoved_();
    // Called by the flush: calls every observer with the current value.
    void notifyObservers_(int origin);
    // Unlinks every child and drops the set's references.
    void dropChildren_();

    PropertyStoreBase* const store_;
    Property* parent_ptr_;
    std::atomic<std::int32_t> refCount_{0};
    std::string const name_;
    std::string const path_;
    IntrusivePtr<PropertyDataBase> value_;
    std::forward_list<ObserverEntry> observers_;
    mutable std::mutex observerMutex_;
    ObserverHandle nextHandle_ = 1;
    bool droppedPending_ = false;
    std::atomic<bool> dirty_{false};
    std::atomic<std::int32_t> changeMark_{0};
    std::atomic<bool> removed_{false};
    Children children_set_;
};
