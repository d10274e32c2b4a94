#include <properties/Property.h>

#include <properties/PropertyStoreBase.h>

#include <zarn/logger/logger>

#include <algorithm>

#include <boost/thread/locks.hpp>

namespace {

// The node whose observers this thread is calling; its observer mutex is
// held, so changes to its list from inside a callback must not lock again.
thread_local Property const* tNotifying = nullptr;

using SharedLock = boost::shared_lock<boost::shared_mutex>;
using UpgradeLock = boost::upgrade_lock<boost::shared_mutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<boost::shared_mutex>;
using UniqueLock = boost::unique_lock<boost::shared_mutex>;

} // namespace

Property::Property(PropertyStoreBase* store, Property* parent, std::string name, std::string path,
                   IntrusivePtr<PropertyDataBase> value)
    : store_(store), parent_ptr_(parent), name_(std::move(name)), path_(std::move(path)),
      value_(std::move(value)) {}

Property::~Property() {
    clearObservers_();
    dropChildren_();
    value_.reset();
}

void Property::dropChildren_() {
    while (!children_set_.empty()) {
        Property& child = *children_set_.begin();
        children_set_.erase(children_set_.begin());
        child.parent_ptr_ = nullptr;
        child.clearObservers_();
        intrusivePtrRelease(&child);
    }
}

std::string Property::path(Property const& parent, std::string const& name) {
    std::string p;
    p.reserve(parent.path_.size() + 1 + name.size());
    p += parent.path_;
    p += '/';
    p += name;
    return p;
}

IntrusivePtr<Property> Property::findChild(std::string const& name) const {
    SharedLock lock(store_->treeMutex);
    return findChild_(name);
}

IntrusivePtr<Property> Property::findChild_(std::string const& name) const {
    auto it = children_set_.find(name, NameLess());
    if (it == children_set_.end() || it->removed_.load())
        return {};
    return IntrusivePtr<Property>(const_cast<Property*>(&*it));
}

std::vector<IntrusivePtr<Property>> Property::children() const {
    SharedLock lock(store_->treeMutex);
    return children_();
}

std::vector<IntrusivePtr<Property>> Property::children_() const {
    std::vector<IntrusivePtr<Property>> out;
    out.reserve(children_set_.size());
    for (auto const& c : children_set_)
        if (!c.removed_.load())
            out.emplace_back(const_cast<Property*>(&c));
    return out;
}

void Property::markDirty_() {
    // Stops at the first dirty ancestor: its chain up is dirty already.
    for (Property* n = this; n; n = n->parent_ptr_)
        if (n->dirty_.exchange(true))
            break;
}

void Property::markRemoved_() {
    if (removed_.load())
        return;
    for (auto& c : children_set_)
        c.markRemoved_();
    changeMark_.exchange(1);
    markDirty_();
    parent_ptr_ = nullptr;
    removed_.exchange(true);
}

IntrusivePtr<Property> Property::getOrCreateChild(std::string name,
                                                  IntrusivePtr<PropertyDataBase> defaultValue) {
    PropertyStoreBase& store = *store_;
    UpgradeLock lock(store.treeMutex);
    auto it = children_set_.find(name, NameLess());
    if (it != children_set_.end() && !it->removed_.load()) {
        IntrusivePtr<Property> child(&*it);
        if (!propertyDataEqual(child->value(), defaultValue)) {
            child->value_.swap(defaultValue);
            child->changeMark_.exchange(1);
            child->markDirty_();
            lock.unlock();
            store.requestFlush();
        }
        return child;
    }

    std::string childPath = path(*this, name);
    IntrusivePtr<Property> node(
        new Property(&store, this, std::move(name), std::move(childPath), std::move(defaultValue)));
    node->changeMark_.store(1);
    {
        UpgradeToUnique write(lock);
        if (it != children_set_.end()) {
            // A removed sibling of that name waits for its purge: the new node
            // takes its place and its (removed) children, and the old node is
            // kept for the next flush so its observers still hear the removal.
            Property& old = *it;
            children_set_.erase(it);
            store.replaced_.emplace_back(&old);
            intrusivePtrRelease(&old); // the set's reference
            while (!old.children_set_.empty()) {
                Property& c = *old.children_set_.begin();
                old.children_set_.erase(old.children_set_.begin());
                node->children_set_.insert(c);
            }
        }
        children_set_.insert(*node);
        intrusivePtrAddRef(node.get());
    }
    changeMark_.exchange(1);
    node->markDirty_();
    lock.unlock();
    store.requestFlush();
    return node;
}

IntrusivePtr<PropertyDataBase> Property::assign(IntrusivePtr<PropertyDataBase> value, int origin) {
    IntrusivePtr<PropertyDataBase> old(value);
    value_.swap(old);
    changeMark_.exchange(std::max(origin, 1));
    {
        SharedLock lock(store_->treeMutex);
        markDirty_();
    }
    store_->requestFlush();
    return value;
}

void Property::remove(bool self) {
    bool marked = false;
    {
        UniqueLock lock(store_->treeMutex);
        if (self) {
            if (!removed_.load()) {
                if (parent_ptr_)
                    parent_ptr_->changeMark_.exchange(1);
                markRemoved_();
                marked = true;
            }
        } else {
            for (auto& c : children_set_) {
                if (!c.removed_.load()) {
                    c.markRemoved_();
                    marked = true;
                }
            }
            if (marked)
                changeMark_.exchange(1);
        }
    }
    if (marked)
        store_->requestFlush();
}

Property::ObserverHandle Property::addObserver(Observer observer) {
    std::unique_lock<std::mutex> lock(observerMutex_, std::defer_lock);
    if (tNotifying != this)
        lock.lock();
    ObserverHandle handle = nextHandle_++;
    observers_.push_front(ObserverEntry{handle, std::move(observer)});
    return handle;
}

void Property::removeObserver(ObserverHandle handle) {
    if (tNotifying == this) {
        // The running notification still iterates the list (perhaps inside
        // this very entry): mark it and let the notification unlink it.
        for (auto& e : observers_) {
            if (e.handle == handle) {
                e.dropped = true;
                droppedPending_ = true;
            }
        }
        return;
    }
    std::forward_list<ObserverEntry> graveyard; // destroyed after unlocking
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (auto prev = observers_.before_begin(), it = observers_.begin(); it != observers_.end();
         prev = it++) {
        if (it->handle == handle) {
            graveyard.splice_after(graveyard.before_begin(), observers_, prev);
            break;
        }
    }
}

void Property::clearObservers_() {
    if (tNotifying == this) {
        for (auto& e : observers_)
            e.dropped = true;
        droppedPending_ = true;
        return;
    }
    std::forward_list<ObserverEntry> graveyard;
    std::lock_guard<std::mutex> lock(observerMutex_);
    graveyard.swap(observers_);
}

bool Property::hasObservers() const {
    std::unique_lock<std::mutex> lock(observerMutex_, std::defer_lock);
    if (tNotifying != this)
        lock.lock();
    return std::any_of(observers_.begin(), observers_.end(),
                       [](ObserverEntry const& e) { return !e.dropped; });
}

void Property::notifyObservers_(int origin) {
    IntrusivePtr<PropertyDataBase> value = value_;
    std::forward_list<ObserverEntry> graveyard;
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (observers_.empty())
        return;
    Property const* outer = tNotifying;
    tNotifying = this;
    for (auto& e : observers_) {
        if (e.dropped)
            continue;
        try {
            e.observer(value, origin);
        } catch (std::exception const& ex) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "Property observer of " << path_ << " failed: " << ex.what();
        } catch (...) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "Property observer of " << path_ << " failed with an unknown exception";
        }
    }
    tNotifying = outer;
    if (droppedPending_) {
        // Destroy the dropped entries only once the mutex is given back.
        for (auto prev = observers_.before_begin(), it = observers_.begin(); it != observers_.end();) {
            if (it->dropped) {
                graveyard.splice_after(graveyard.before_begin(), observers_, prev);
                it = std::next(prev);
            } else {
                prev = it++;
            }
        }
        droppedPending_ = false;
    }
}
