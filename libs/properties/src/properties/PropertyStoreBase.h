// Owner of the property tree, its lock and the delayed flush.
//
// Writers mark nodes dirty and trigger a 10 ms delayed flush; the flush (pool
// worker thread) snapshots the dirty nodes, purges removed ones, calls the
// observers of every changed node and hands the snapshot to flushCallback.
// Must be owned by a std::shared_ptr; call start() right after construction.
#pragma once

#include <properties/ChangeOrigin.h>
#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/ThreadPool.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

// Snapshot of one node at a flush.
struct PropertyStoreDirtyNode {
    PropertyStoreDirtyNode() = default;
    PropertyStoreDirtyNode(IntrusivePtr<Property> node, std::vector<PropertyStoreDirtyNode> children,
                           ChangeOrigin valueOrigin, bool removed)
        : node(std::move(node)), children(std::move(children)), valueOrigin(valueOrigin), removed(removed) {}
    // Takes a counted reference to `node` straight from the pointer, so an
    // entry made in its vector's room costs no more than that.
    PropertyStoreDirtyNode(Property* node, ChangeOrigin valueOrigin, bool removed)
        : node(node), valueOrigin(valueOrigin), removed(removed) {}
    // The same, borrowing the reference of the node's parent set instead
    // (IntrusivePtr<Property>::Borrow); only the flush makes such entries.
    PropertyStoreDirtyNode(Property* node, IntrusivePtr<Property>::Borrow borrow, ChangeOrigin valueOrigin)
        : node(node, borrow), valueOrigin(valueOrigin) {}

    IntrusivePtr<Property> node;
    std::vector<PropertyStoreDirtyNode> children; // dirty children in name order
    // Origin of the last change of the node's value, of its creation or
    // removal, or of a child's creation or removal; none when only on the way.
    ChangeOrigin valueOrigin = ChangeOrigin::none;
    bool removed = false;
};

class PropertyStoreBase : public std::enable_shared_from_this<PropertyStoreBase> {
public:
    PropertyStoreBase();
    PropertyStoreBase(PropertyStoreBase const&) = delete;
    PropertyStoreBase& operator=(PropertyStoreBase const&) = delete;
    // Removes and purges the whole tree without calling observers or the callback.
    virtual ~PropertyStoreBase();

    // Arms the 10 ms flush. Throws std::bad_weak_ptr when no shared_ptr owns the store.
    void start();

    // Triggers the delayed flush; cheap, any thread; nothing before start().
    virtual void requestFlush();

    // A flush is waiting or running (for tests and diagnostics).
    bool flushPending() const { return flushAction.pending(); }

protected:
    ThreadPool::DelayedAction flushAction;

    // Run by flushAction on the pool worker thread; never twice at once.
    // Protected so a benchmark can time one flush of a store it never started.
    void flush_();

public:
    // Called at the end of every flush with the root's snapshot, on the pool
    // worker thread. Assign before changes are expected.
    std::function<void(PropertyStoreDirtyNode const&)> flushCallback;

    // Name "root", path "/root"; never removed.
    IntrusivePtr<Property> root;

    // Guards children sets and parent pointers: shared for lookups, upgrade
    // for creation and the flush's collection, exclusive for removal and purge.
    mutable boost::shared_mutex treeMutex;

private:
    friend class Property;
    class Released;

    // Room that the levels of one collection share, kept from flush to flush.
    struct Scratch {
        // Each level's dirty children, after those of the levels above.
        std::vector<Property*> taken;
        // One level's lists being followed, and the nodes met on them, each
        // with the index of the entry whose list it is; used up before the
        // level below starts.
        std::vector<std::pair<std::size_t, Property*>> chains;
        std::vector<std::pair<std::size_t, Property*>> chased;
        // Where each entry's share of the level below ends in `taken`.
        std::vector<std::size_t> ends;
    };

    // Snapshots of the dirty children of `parent` in name order, from the
    // list of those that turned dirty.
    static void collect_(Property& parent, std::vector<PropertyStoreDirtyNode>& out, bool& anyRemoved,
                         Scratch& scratch);
    // The same for children already taken from the list, at [first, end)
    // of scratch.taken.
    static void collectLevel_(Property& parent, std::size_t first, std::size_t end,
                              std::vector<PropertyStoreDirtyNode>& out, bool& anyRemoved, Scratch& scratch);
    // Takes removed nodes out of the sets; their references go to `released`.
    static void purge_(Property& parent, Released& released);
    static void notify_(PropertyStoreDirtyNode const& snapshot);
    // Ends the borrows of the entries below `entries` and their own.
    static void unborrow_(std::vector<PropertyStoreDirtyNode>& entries);

    // Removed nodes that a re-created sibling replaced before a flush; the
    // next flush still tells their observers. Guarded by treeMutex.
    std::vector<IntrusivePtr<Property>> replaced_;
    // Only flush_ uses it.
    Scratch scratch_;
};
