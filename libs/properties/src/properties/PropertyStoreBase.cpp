#include <properties/PropertyStoreBase.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <chrono>

#include <boost/thread/locks.hpp>

// The set references that a purge took out of the tree, dropped once the tree
// lock is given back: a node whose count then reaches 0 may take the lock
// itself while it unlinks its children.
class PropertyStoreBase::Released {
public:
    Released() = default;
    Released(Released const&) = delete;
    Released& operator=(Released const&) = delete;
    ~Released() {
        for (Property* p : nodes_)
            intrusivePtrRelease(p);
    }
    void add(Property* p) { nodes_.push_back(p); }

private:
    std::vector<Property*> nodes_;
};

PropertyStoreBase::PropertyStoreBase() : root(new Property(this, nullptr, "root", {})) {}

PropertyStoreBase::~PropertyStoreBase() {
    {
        Released released;
        std::vector<IntrusivePtr<Property>> replaced;
        boost::unique_lock<boost::shared_mutex> lock(treeMutex);
        IntrusivePtr<Property> top = root;
        // No flush reports this teardown, so the removed nodes keep no paths.
        for (auto& c : top->children_set_)
            c.markRemoved_(false);
        purge_(*top, released);
        replaced.swap(replaced_);
        lock.unlock();
    }
    root.reset();
    flushCallback = nullptr;
    flushAction = ThreadPool::DelayedAction(); // cancels a pending flush
}

void PropertyStoreBase::start() {
    std::weak_ptr<PropertyStoreBase> self = shared_from_this();
    flushAction.init(std::chrono::nanoseconds(10'000'000), &PropertyStoreBase::flush_, self);
}

void PropertyStoreBase::requestFlush() {
    flushAction.trigger();
}

void PropertyStoreBase::flush_() {
    IntrusivePtr<Property> top = root;
    // The entries of nodes that are not removed borrow their parent set's
    // reference: only a flush takes such a node out of its set (the purge,
    // or the next flush once a successor has replaced it), a set under a
    // removed parent lives as long as that parent's (counted) entry, and
    // this flush ends the borrows before its entries go. A copy the
    // callback makes of an entry counts its own.
    PropertyStoreDirtyNode snapshot{top, {}, ChangeOrigin::none, false};
    struct EndBorrows {
        std::vector<PropertyStoreDirtyNode>& entries;
        ~EndBorrows() { unborrow_(entries); }
    } const endBorrows{snapshot.children};
    std::vector<IntrusivePtr<Property>> replaced;
    {
        Released released;
        boost::upgrade_lock<boost::shared_mutex> lock(treeMutex);
        // The root's mark with its flag, while no creation or removal runs:
        // those set it under the exclusive lock, beside the child they link,
        // so the mark and that child come in the same snapshot.
        snapshot.valueOrigin = Property::markOf_(top->marks_.exchange(0));
        replaced.swap(replaced_);
        bool anyRemoved = false;
        collect_(*top, snapshot.children, anyRemoved, scratch_);
        if (anyRemoved) {
            boost::upgrade_to_unique_lock<boost::shared_mutex> write(lock);
            purge_(*top, released);
        }
        lock.unlock();
    }

    // Replaced nodes were removed before their successors were created.
    for (auto& old : replaced) {
        notify_(PropertyStoreDirtyNode{old, {}, Property::markOf_(old->marks_.exchange(0)), true});
    }

    notify_(snapshot);
    if (flushCallback) {
        try {
            flushCallback(snapshot);
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Property flush callback failed: " << e.what();
        } catch (...) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "Property flush callback failed with an unknown exception";
        }
    }
}

namespace {

// A list that takes at least this share of a parent's children (1 in 4) is put
// in name order by one walk of the children, a shorter one by sorting it.
constexpr std::size_t kWalkShare = 4;

// Starts loading the fields of a node that the collection reads and writes
// (they come first, and may straddle two cache lines). Only a hint.
inline void prefetchNode(Property const* p) {
    __builtin_prefetch(p, 1);
    __builtin_prefetch(reinterpret_cast<char const*>(p) + 63, 1);
}

} // namespace

void PropertyStoreBase::collect_(Property& parent, std::vector<PropertyStoreDirtyNode>& out, bool& anyRemoved,
                                 Scratch& scratch) {
    if (!parent.dirtyChildren_.load())
        return;
    std::vector<Property*>& taken = scratch.taken;
    std::size_t const first = taken.size();
    // The links stay as they are while the flags are set, which the entries
    // clear.
    for (Property* c = parent.dirtyChildren_.exchange(nullptr); c; c = c->dirtyNext_)
        taken.push_back(c);
    collectLevel_(parent, first, taken.size(), out, anyRemoved, scratch);
    taken.resize(first);
}

void PropertyStoreBase::collectLevel_(Property& parent, std::size_t first, std::size_t end,
                                      std::vector<PropertyStoreDirtyNode>& out, bool& anyRemoved,
                                      Scratch& scratch) {
    std::vector<Property*>& taken = scratch.taken;
    std::size_t const count = end - first;
    auto const begin = taken.begin() + std::ptrdiff_t(first);
    if (count * kWalkShare >= parent.children_set_.size()) {
        for (auto it = begin; it != begin + std::ptrdiff_t(count); ++it)
            (*it)->collected_ = true;
        auto at = begin;
        for (auto& c : parent.children_set_) {
            if (c.collected_) {
                c.collected_ = false;
                *at++ = &c;
            }
        }
    } else if (count > 1) {
        std::sort(begin, begin + std::ptrdiff_t(count), [](Property const* a, Property const* b) {
            return Property::nameLess(a->name_, b->name_);
        });
    }

    // Filled in place: the room is reserved, so each entry stays where it is
    // while its own children are collected.
    out.reserve(count);
    auto& chains = scratch.chains;
    chains.clear();
    for (std::size_t i = 0; i < count; ++i) {
        Property& c = *taken[first + i];
        // Flag and mark at once: a writer that finds the flag set leaves its
        // mark to this entry, one that finds it clear links the node anew.
        // No removal runs beside the collection: a removed node, which the
        // purge takes out of its set, is the only one the entry counts.
        ChangeOrigin const mark = Property::markOf_(c.marks_.exchange(0));
        bool const removed = c.removed_.load();
        if (removed)
            out.emplace_back(&c, mark, true);
        else
            out.emplace_back(&c, IntrusivePtr<Property>::Borrow(), mark);
        anyRemoved = anyRemoved || removed;
        // The node's own list, taken only now that its flag is clear: a
        // child that joins after this finds the flag clear and links the
        // node anew for the next flush. Most nodes are leaves: look first.
        if (c.dirtyChildren_.load())
            if (Property* head = c.dirtyChildren_.exchange(nullptr))
                chains.emplace_back(i, head);
    }
    if (chains.empty())
        return;
    std::size_t const base = taken.size();
    if (chains.size() == 1) {
        auto const [owner, head] = chains.front();
        for (Property* c = head; c; c = c->dirtyNext_)
            taken.push_back(c);
        collectLevel_(*taken[first + owner], base, taken.size(), out[owner].children, anyRemoved, scratch);
        taken.resize(base);
        return;
    }

    // Each list is a chain of loads, one after the other; following all of
    // this level's lists a step each in turn keeps their loads under way
    // side by side.
    auto& chased = scratch.chased;
    chased.clear();
    for (std::size_t live = chains.size(); live > 0;) {
        for (std::size_t j = 0; j < live;) {
            auto& [owner, node] = chains[j];
            prefetchNode(node);
            chased.emplace_back(owner, node);
            node = node->dirtyNext_;
            if (node)
                ++j;
            else
                chains[j] = chains[--live];
        }
    }

    // Grouped by the child they are under, after this level's in `taken`:
    // child i's end at ends[e0 + i].
    std::vector<std::size_t>& ends = scratch.ends;
    std::size_t const e0 = ends.size();
    ends.resize(e0 + count, 0);
    for (auto const& [owner, node] : chased)
        ++ends[e0 + owner];
    for (std::size_t i = 0, at = base; i < count; ++i) {
        std::size_t const n = ends[e0 + i];
        ends[e0 + i] = at; // where child i's start, moved on to their end below
        at += n;
    }
    taken.resize(base + chased.size());
    for (auto const& [owner, node] : chased)
        taken[ends[e0 + owner]++] = node;

    // The levels below use the room after this level's.
    for (std::size_t i = 0, from = base; i < count; ++i) {
        std::size_t const to = ends[e0 + i];
        if (to != from)
            collectLevel_(*taken[first + i], from, to, out[i].children, anyRemoved, scratch);
        from = to;
    }
    taken.resize(base);
    ends.resize(e0);
}

void PropertyStoreBase::purge_(Property& parent, Released& released) {
    for (auto it = parent.children_set_.begin(); it != parent.children_set_.end();) {
        Property& c = *it;
        if (c.removed_.load()) {
            it = parent.children_set_.erase(it);
            c.parent_ptr_.store(nullptr, std::memory_order_relaxed);
            released.add(&c);
        } else {
            purge_(c, released);
            ++it;
        }
    }
}

void PropertyStoreBase::unborrow_(std::vector<PropertyStoreDirtyNode>& entries) {
    for (auto& e : entries) {
        if (!e.removed)
            e.node.forget();
        unborrow_(e.children);
    }
}

void PropertyStoreBase::notify_(PropertyStoreDirtyNode const& snapshot) {
    if (snapshot.valueOrigin != ChangeOrigin::none || snapshot.removed) {
        // The snapshot is still this thread's alone (the callback gets it
        // after the observers), and most nodes have no observers: look at
        // the node without taking the slot's flag or making a call.
        Property& node = *snapshot.node.getLocal();
        if (node.observed_.load(std::memory_order_acquire))
            node.notifyObservers_(snapshot.valueOrigin);
        if (snapshot.removed)
            node.clearObservers_();
    }
    for (auto const& c : snapshot.children)
        notify_(c);
}
