// Node of the property tree: name, value, observers, change marks and
// children ordered by name. Owned by a PropertyStoreBase and shared through
// IntrusivePtr<Property>; a node lives while a counted reference exists.
//
// The tree's shape is guarded by the store's treeMutex, each value slot by
// its spin flag, the observer list by the node's observer mutex. Writes (and
// path()) need the store to be alive.
#pragma once

#include <properties/ChangeOrigin.h>
#include <properties/IntrusivePtr.h>
#include <properties/PropertyData.h>

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive/set.hpp>

class PropertyStoreBase;
class PropertyWriteBatch;

class Property {
public:
    // Called by the flush with the node's current value and the change origin.
    using Observer = std::function<void(IntrusivePtr<PropertyDataBase> const&, ChangeOrigin)>;
    // Identifies one observer entry; stays harmless after the entry is gone.
    using ObserverHandle = std::uint64_t;

    // A node whose path follows from its parents ("/" and its name without one).
    Property(PropertyStoreBase* store, Property* parent, std::string name,
             IntrusivePtr<PropertyDataBase> value);
    // A node with a path of its own, such as one that lives outside the tree.
    Property(PropertyStoreBase* store, Property* parent, std::string name, std::string path,
             IntrusivePtr<PropertyDataBase> value);
    Property(Property const&) = delete;
    Property& operator=(Property const&) = delete;
    ~Property();

    // Path a child named `name` of `parent` gets ("/root/a/b").
    static std::string path(Property const& parent, std::string const& name);

    std::string const& name() const { return name_; }
    // "/root/a/b": built from the names up to the root, or the path the node
    // had when it was removed. Takes treeMutex shared.
    std::string path() const;
    PropertyStoreBase* store() const { return store_; }

    // A copy of the current value (empty for a node that only groups children).
    IntrusivePtr<PropertyDataBase> value() const { return value_; }
    // Calls `test` with the current value (null when empty) under the value
    // slot's flag, without a counted copy, and returns its result; `test`
    // must be short and must not throw or block.
    template <class Test> bool testValue(Test&& test) const { return value_.visit(std::forward<Test>(test)); }

    // The child of that name that is not removed, else empty. findChild takes
    // treeMutex shared; findChild_ and liveChild_ (its bare pointer, held by
    // this node's set) expect the caller to hold it.
    IntrusivePtr<Property> findChild(std::string_view name) const;
    IntrusivePtr<Property> findChild_(std::string_view name) const;
    Property* liveChild_(std::string_view name) const;

    // Children that are not removed, in name order. children() takes treeMutex
    // shared; children_ expects the caller to hold it.
    std::vector<IntrusivePtr<Property>> children() const;
    std::vector<IntrusivePtr<Property>> children_() const;

    // The child named `name`, created with `defaultValue` when missing; an
    // existing child whose value differs from the default takes the default.
    IntrusivePtr<Property> getOrCreateChild(std::string name, IntrusivePtr<PropertyDataBase> defaultValue);

    // Unconditional write with origin max(origin, ChangeOrigin::program), so
    // none becomes program; returns the new value.
    IntrusivePtr<PropertyDataBase> assign(IntrusivePtr<PropertyDataBase> value, ChangeOrigin origin);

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
    bool isDirty() const { return (marks_.load() & kDirty) != 0; }
    ChangeOrigin changeMark() const { return markOf_(marks_.load()); }
    std::int32_t refCount() const { return refCount_.load(); }
    // Parent pointer; null for the root and for removed nodes. Caller holds treeMutex.
    Property* parent_() const { return parent_ptr_.load(std::memory_order_relaxed); }

private:
    friend class PropertyStoreBase;
    friend class PropertyWriteBatch;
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

    // A node's observers, made at its first addObserver and kept until the
    // node goes: most nodes are never observed, and the flush, which passes
    // every changed node, keeps less memory warm without them.
    struct Observers {
        std::forward_list<ObserverEntry> list;
        std::mutex mutex; // guards the rest
        ObserverHandle nextHandle = 1;
        bool droppedPending = false;
    };

    // std::string's order (bytes as unsigned, then the shorter first), in
    // line: names are a few bytes, shorter than a call to memcmp.
    static bool nameLess(std::string_view a, std::string_view b) {
        std::size_t const n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }

    // Lookups compare a view of the key with the names, so no key is copied.
    struct NameLess {
        bool operator()(Property const& a, Property const& b) const { return nameLess(a.name_, b.name_); }
        bool operator()(std::string_view a, Property const& b) const { return nameLess(a, b.name_); }
        bool operator()(Property const& a, std::string_view b) const { return nameLess(a.name_, b); }
    };

    // The colour rides in the parent pointer: three words a node.
    using Hook = boost::intrusive::set_member_hook<boost::intrusive::optimize_size<true>>;
    Hook hook_;

    using Children =
        boost::intrusive::set<Property, boost::intrusive::member_hook<Property, Hook, &Property::hook_>,
                              boost::intrusive::compare<NameLess>,
                              boost::intrusive::constant_time_size<true>>;

    // Where findForInsert_ found no child of a name that is not removed: the
    // removed one of that name, or the place a new one goes.
    struct InsertPoint {
        Children::iterator removed;
        Children::insert_commit_data commit;
    };
    // The child named `name` that is not removed, else null with `where`
    // filled in for insertChild_. One descent of the set; the caller holds
    // treeMutex, upgrade or exclusive, until insertChild_ has used `where`.
    Property* findForInsert_(std::string_view name, InsertPoint& where);
    // A new child named `name` holding `value` (moved from) at `where`, marked
    // dirty with change mark `mark` (and this node's mark program); no flush
    // is requested. The caller holds treeMutex exclusive. The set keeps the
    // node referenced.
    Property* insertChild_(std::string name, IntrusivePtr<PropertyDataBase>& value, InsertPoint const& where,
                           ChangeOrigin mark);
    // Stores the value; the caller marks the change and requests the flush.
    // `value` keeps the new value.
    void storeValue_(IntrusivePtr<PropertyDataBase>& value);
    // The same, but `value`, a slot no other thread can reach, gets the old
    // value back.
    void exchangeValue_(IntrusivePtr<PropertyDataBase>& value);
    // remove() with treeMutex held exclusive; returns whether anything was marked.
    bool removeLocked_(bool self);
    // Sets the change mark and marks this node and its ancestors dirty.
    // Callers hold treeMutex (shared is enough).
    void markChanged_(ChangeOrigin mark);
    // The same for callers that hold treeMutex exclusive: no other thread
    // then marks or takes, so plain loads and stores do.
    void markChangedExclusive_(ChangeOrigin mark);
    // Sets the change mark alone (a child's change marks the way up); caller
    // holds treeMutex exclusive.
    void setMarkExclusive_(ChangeOrigin mark);
    // Takes `child` out of this node's list of dirty children. Caller holds
    // treeMutex exclusive.
    void unlinkDirtyChild_(Property& child);
    // Callers hold treeMutex exclusive. `keepPath` records the path the node had.
    void markRemoved_(bool keepPath);
    // The path from the parent chain; caller holds treeMutex.
    std::string pathLocked_() const;
    // Called by the flush: calls every observer with the current value.
    void notifyObservers_(ChangeOrigin origin);
    // The node's observers, made when missing; or null when there are none.
    Observers& observersMade_();
    Observers* observersIfAny_() const { return observers_.load(std::memory_order_acquire); }
    // Unlinks every child and drops the set's references.
    void dropChildren_();

    // The change mark (the low half) and the dirty flag in one word, so that
    // a writer sets both, and the flush takes both, with one instruction.
    static constexpr std::uint64_t kDirty = std::uint64_t(1) << 32;
    static constexpr std::uint64_t marksOf_(ChangeOrigin mark) {
        return std::uint32_t(static_cast<std::int32_t>(mark));
    }
    static constexpr ChangeOrigin markOf_(std::uint64_t marks) {
        return static_cast<ChangeOrigin>(static_cast<std::int32_t>(std::uint32_t(marks)));
    }

    // The fields the flush reads of every node it collects and notifies come
    // first, on the hook's cache line.
    std::atomic<std::uint64_t> marks_{0};
    std::atomic<bool> removed_{false};
    // The node has observers; lets the flush pass the others without a lock.
    std::atomic<bool> observed_{false};
    // Taken by the running flush's collection; only the flush uses it.
    bool collected_ = false;
    std::atomic<std::int32_t> refCount_{0};
    // The children that turned dirty since the flush last took this list,
    // newest first, linked through their dirtyNext_: the flush visits them
    // without looking at the clean ones. A child joins when its dirty flag
    // turns on (under treeMutex, any mode, lock-free against other writers);
    // the flush takes the whole list at once. dirtyNext_ is written only by
    // the writer that turned the flag on, read only by the flush that took
    // the list, before it clears the flag.
    Property* dirtyNext_ = nullptr;
    std::atomic<Property*> dirtyChildren_{nullptr};
    std::atomic<Property*> parent_ptr_;
    PropertyStoreBase* const store_;
    std::string const name_;
    IntrusivePtr<PropertyDataBase> value_;
    // The path of a node outside the tree or of a removed one; written under
    // treeMutex exclusive, read under it shared. Empty for a node in the tree.
    std::unique_ptr<std::string const> fixedPath_;
    std::atomic<Observers*> observers_{nullptr};
    Children children_set_;
};
