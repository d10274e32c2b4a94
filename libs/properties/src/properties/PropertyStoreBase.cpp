#include <properties/PropertyStoreBase.h>

#include <zarn/logger/logger>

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
    std::vector<PropertyStoreDirtyNode> children;
    std::vector<IntrusivePtr<Property>> replaced;
    {
        Released released;
        boost::upgrade_lock<boost::shared_mutex> lock(treeMutex);
        top->dirty_.store(false);
        replaced.swap(replaced_);
        bool anyRemoved = false;
        collect_(*top, children, anyRemoved);
        if (anyRemoved) {
            boost::upgrade_to_unique_lock<boost::shared_mutex> write(lock);
            purge_(*top, released);
        }
        lock.unlock();
    }

    // Replaced nodes were removed before their successors were created.
    for (auto& old : replaced) {
        old->dirty_.store(false);
        notify_(PropertyStoreDirtyNode{old, {}, old->changeMark_.exchange(ChangeOrigin::none), true});
    }

    PropertyStoreDirtyNode snapshot{top, std::move(children), top->changeMark_.exchange(ChangeOrigin::none),
                                    false};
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

void PropertyStoreBase::collect_(Property& parent, std::vector<PropertyStoreDirtyNode>& out,
                                 bool& anyRemoved) {
    out.reserve(parent.children_set_.size());
    for (auto& c : parent.children_set_) {
        // A clean subtree is skipped, its marks wait for a later flush; the
        // load spares the cache line of each clean child a write.
        if (!c.dirty_.load(std::memory_order_relaxed) || !c.dirty_.exchange(false))
            continue;
        PropertyStoreDirtyNode s;
        s.node = IntrusivePtr<Property>(&c);
        s.valueOrigin = c.changeMark_.exchange(ChangeOrigin::none);
        s.removed = c.removed_.load();
        anyRemoved = anyRemoved || s.removed;
        if (!c.children_set_.empty())
            collect_(c, s.children, anyRemoved);
        out.push_back(std::move(s));
    }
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

void PropertyStoreBase::notify_(PropertyStoreDirtyNode const& snapshot) {
    if (snapshot.valueOrigin != ChangeOrigin::none || snapshot.removed) {
        snapshot.node->notifyObservers_(snapshot.valueOrigin);
        if (snapshot.removed)
            snapshot.node->clearObservers_();
    }
    for (auto const& c : snapshot.children)
        notify_(c);
}
