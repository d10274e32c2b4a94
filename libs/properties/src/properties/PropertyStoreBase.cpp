#include <properties/PropertyStoreBase.h>

#include <zarn/logger/logger>

#include <chrono>

#include <boost/thread/locks.hpp>

PropertyStoreBase::PropertyStoreBase() : root(new Property(this, nullptr, "root", "/root", {})) {}

PropertyStoreBase::~PropertyStoreBase() {
    root->remove(false);
    {
        boost::unique_lock<boost::shared_mutex> lock(treeMutex);
        purge_(*root);
        replaced_.clear();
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
        boost::upgrade_lock<boost::shared_mutex> lock(treeMutex);
        top->dirty_.store(false);
        replaced.swap(replaced_);
        bool anyRemoved = false;
        collect_(*top, children, anyRemoved);
        if (anyRemoved) {
            boost::upgrade_to_unique_lock<boost::shared_mutex> write(lock);
            purge_(*top);
        }
    }

    // Replaced nodes were removed before their successors were created.
    for (auto& old : replaced) {
        old->dirty_.store(false);
        notify_(PropertyStoreDirtyNode{old, {}, old->changeMark_.exchange(0), true});
    }

    PropertyStoreDirtyNode snapshot{top, std::move(children), top->changeMark_.exchange(0), false};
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
        if (!c.dirty_.exchange(false))
            continue; // clean subtree: its marks wait for a later flush
        PropertyStoreDirtyNode s;
        s.node = IntrusivePtr<Property>(&c);
        s.valueOrigin = c.changeMark_.exchange(0);
        s.removed = c.removed_.load();
        anyRemoved = anyRemoved || s.removed;
        if (!c.children_set_.empty())
            collect_(c, s.children, anyRemoved);
        out.push_back(std::move(s));
    }
}

void PropertyStoreBase::purge_(Property& parent) {
    for (auto it = parent.children_set_.begin(); it != parent.children_set_.end();) {
        Property& c = *it;
        if (c.removed_.load()) {
            it = parent.children_set_.erase(it);
            c.parent_ptr_ = nullptr;
            intrusivePtrRelease(&c);
        } else {
            purge_(c);
            ++it;
        }
    }
}

void PropertyStoreBase::notify_(PropertyStoreDirtyNode const& snapshot) {
    if (snapshot.valueOrigin != 0 || snapshot.removed) {
        snapshot.node->notifyObservers_(snapshot.valueOrigin);
        if (snapshot.removed)
            snapshot.node->clearObservers_();
    }
    for (auto const& c : snapshot.children)
        notify_(c);
}
