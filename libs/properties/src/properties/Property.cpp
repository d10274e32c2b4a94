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

Property::Property(PropertyStoreBase* store, Property* parent, std::string name,
                   IntrusivePtr<PropertyDataBase> value)
    : parent_ptr_(parent), store_(store), name_(std::move(name)), value_(std::move(value)) {}

Property::Property(PropertyStoreBase* store, Property* parent, std::string name, std::string path,
                   IntrusivePtr<PropertyDataBase> value)
    : Property(store, parent, std::move(name), std::move(value)) {
    fixedPath_ = std::make_unique<std::string const>(std::move(path));
}

Property::~Property() {
    clearObservers_();
    delete observers_.load(std::memory_order_acquire);
    dropChildren_();
    value_.reset();
}

void Property::dropChildren_() {
    if (children_set_.empty())
        return;
    // A child still linked here (one made below this node after its removal)
    // can be walking up to it in another thread's dirty marking or removal:
    // cut the link under the tree lock, which those hold.
    bool linked = false;
    for (auto const& c : children_set_)
        linked = linked || c.parent_() == this;
    if (linked) {
        UniqueLock lock(store_->treeMutex);
        for (auto& c : children_set_)
            c.parent_ptr_.store(nullptr, std::memory_order_relaxed);
    }
    while (!children_set_.empty()) {
        Property& child = *children_set_.begin();
        children_set_.erase(children_set_.begin());
        child.parent_ptr_.store(nullptr, std::memory_order_relaxed);
        child.clearObservers_();
        intrusivePtrRelease(&child);
    }
}

std::string Property::path(Property const& parent, std::string const& name) {
    return parent.path() + '/' + name;
}

std::string Property::path() const {
    SharedLock lock(store_->treeMutex);
    return pathLocked_();
}

std::string Property::pathLocked_() const {
    // Names from here up to the top node, which has no parent: the root, a
    // node with a path of its own, or a removed one that kept its path.
    std::vector<Property const*> chain;
    Property const* top = this;
    for (Property const* up = top->parent_(); up && !top->fixedPath_; up = top->parent_()) {
        chain.push_back(top);
        top = up;
    }
    std::string p = top->fixedPath_ ? *top->fixedPath_ : '/' + top->name_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        p += '/';
        p += (*it)->name_;
    }
    return p;
}

IntrusivePtr<Property> Property::findChild(std::string_view name) const {
    SharedLock lock(store_->treeMutex);
    return findChild_(name);
}

IntrusivePtr<Property> Property::findChild_(std::string_view name) const {
    return IntrusivePtr<Property>(liveChild_(name));
}

Property* Property::liveChild_(std::string_view name) const {
    auto it = children_set_.find(name, NameLess());
    if (it == children_set_.end() || it->removed_.load())
        return nullptr;
    return const_cast<Property*>(&*it);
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

void Property::markChanged_(ChangeOrigin mark) {
    // Mark and flag with one exchange: the flush takes both with one too, so
    // it gets the mark whenever it clears the flag the writer found set.
    if (marks_.exchange(kDirty | marksOf_(mark)) & kDirty)
        return;
    // Stops at the first dirty ancestor: its chain up is dirty already, and
    // each node on it is in its parent's list. Every operation here is
    // sequentially consistent: the flush clears a parent's flag before it
    // looks at the parent's list, a writer links the child before it looks at
    // the parent's flag, so one of them sees the other.
    for (Property* n = this;;) {
        Property* parent = n->parent_();
        if (!parent)
            return;
        Property* head = parent->dirtyChildren_.load(std::memory_order_relaxed);
        do {
            n->dirtyNext_ = head;
        } while (!parent->dirtyChildren_.compare_exchange_weak(head, n));
        if ((parent->marks_.load() & kDirty) || (parent->marks_.fetch_or(kDirty) & kDirty))
            return;
        n = parent;
    }
}

void Property::markChangedExclusive_(ChangeOrigin mark) {
    bool const wasDirty = marks_.load(std::memory_order_relaxed) & kDirty;
    marks_.store(kDirty | marksOf_(mark), std::memory_order_relaxed);
    if (wasDirty)
        return;
    for (Property* n = this;;) {
        Property* parent = n->parent_();
        if (!parent)
            return;
        n->dirtyNext_ = parent->dirtyChildren_.load(std::memory_order_relaxed);
        parent->dirtyChildren_.store(n, std::memory_order_relaxed);
        std::uint64_t const marks = parent->marks_.load(std::memory_order_relaxed);
        if (marks & kDirty)
            return;
        parent->marks_.store(marks | kDirty, std::memory_order_relaxed);
        n = parent;
    }
}

void Property::setMarkExclusive_(ChangeOrigin mark) {
    std::uint64_t const marks = marks_.load(std::memory_order_relaxed);
    marks_.store((marks & kDirty) | marksOf_(mark), std::memory_order_relaxed);
}

void Property::unlinkDirtyChild_(Property& child) {
    // No writer links and no flush takes while the lock is exclusive.
    Property* n = dirtyChildren_.load(std::memory_order_relaxed);
    if (n == &child) {
        dirtyChildren_.store(child.dirtyNext_, std::memory_order_relaxed);
        return;
    }
    for (; n; n = n->dirtyNext_) {
        if (n->dirtyNext_ == &child) {
            n->dirtyNext_ = child.dirtyNext_;
            return;
        }
    }
}

void Property::markRemoved_(bool keepPath) {
    if (removed_.load())
        return;
    for (auto& c : children_set_)
        c.markRemoved_(keepPath);
    markChangedExclusive_(ChangeOrigin::program);
    // The parent chain goes with the link: keep what the path was.
    if (keepPath && !fixedPath_)
        fixedPath_ = std::make_unique<std::string const>(pathLocked_());
    parent_ptr_.store(nullptr, std::memory_order_relaxed);
    removed_.exchange(true);
}

Property* Property::findForInsert_(std::string_view name, InsertPoint& where) {
    auto [it, fresh] = children_set_.insert_unique_check(name, NameLess(), where.commit);
    if (fresh) {
        where.removed = children_set_.end();
        return nullptr;
    }
    if (!it->removed_.load())
        return &*it;
    where.removed = it;
    return nullptr;
}

Property* Property::insertChild_(std::string name, IntrusivePtr<PropertyDataBase>& value,
                                 InsertPoint const& where, ChangeOrigin mark) {
    Property* node = new Property(store_, this, std::move(name), std::move(value));
    // The set's reference, before any other thread sees the node.
    node->refCount_.store(1, std::memory_order_relaxed);
    if (where.removed != children_set_.end()) {
        // A removed sibling of that name waits for its purge: the new node
        // takes its place and its (removed) children, and the old node is
        // kept for the next flush so its observers still hear the removal.
        // The old node is dirty, so in this node's list: the flush must not
        // meet it there, and its own list goes with its children.
        Property& old = *where.removed;
        children_set_.insert_before(children_set_.erase(where.removed), *node);
        unlinkDirtyChild_(old);
        store_->replaced_.emplace_back(&old);
        intrusivePtrRelease(&old); // the set's reference; replaced_ holds another
        while (!old.children_set_.empty()) {
            Property& c = *old.children_set_.begin();
            old.children_set_.erase(old.children_set_.begin());
            node->children_set_.insert(c);
            // A child made below the old node after its removal is not
            // removed and still points at it.
            if (c.parent_() == &old)
                c.parent_ptr_.store(node, std::memory_order_relaxed);
        }
        node->dirtyChildren_.store(old.dirtyChildren_.exchange(nullptr, std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    } else {
        children_set_.insert_unique_commit(*node, where.commit);
    }
    setMarkExclusive_(ChangeOrigin::program);
    node->markChangedExclusive_(mark);
    return node;
}

IntrusivePtr<Property> Property::getOrCreateChild(std::string name,
                                                  IntrusivePtr<PropertyDataBase> defaultValue) {
    PropertyStoreBase& store = *store_;
    UpgradeLock lock(store.treeMutex);
    InsertPoint where;
    IntrusivePtr<Property> child(findForInsert_(name, where));
    if (child) {
        if (propertyDataEqual(child->value(), defaultValue))
            return child;
        child->value_.swap(defaultValue);
        child->markChanged_(ChangeOrigin::program);
    } else {
        UpgradeToUnique write(lock);
        child =
            IntrusivePtr<Property>(insertChild_(std::move(name), defaultValue, where, ChangeOrigin::program));
    }
    lock.unlock();
    store.requestFlush();
    return child;
}

void Property::storeValue_(IntrusivePtr<PropertyDataBase>& value) {
    IntrusivePtr<PropertyDataBase> old(value);
    exchangeValue_(old);
}

void Property::exchangeValue_(IntrusivePtr<PropertyDataBase>& value) {
    value_.swapWithLocal(value);
}

IntrusivePtr<PropertyDataBase> Property::assign(IntrusivePtr<PropertyDataBase> value, ChangeOrigin origin) {
    storeValue_(value);
    {
        SharedLock lock(store_->treeMutex);
        markChanged_(std::max(origin, ChangeOrigin::program));
    }
    store_->requestFlush();
    return value;
}

void Property::remove(bool self) {
    bool marked = false;
    {
        UniqueLock lock(store_->treeMutex);
        marked = removeLocked_(self);
    }
    if (marked)
        store_->requestFlush();
}

bool Property::removeLocked_(bool self) {
    if (self) {
        if (removed_.load())
            return false;
        if (Property* parent = parent_())
            parent->setMarkExclusive_(ChangeOrigin::program);
        markRemoved_(true);
        return true;
    }
    bool marked = false;
    for (auto& c : children_set_) {
        if (!c.removed_.load()) {
            c.markRemoved_(true);
            marked = true;
        }
    }
    if (marked)
        setMarkExclusive_(ChangeOrigin::program);
    return marked;
}

Property::Observers& Property::observersMade_() {
    Observers* o = observers_.load(std::memory_order_acquire);
    if (o)
        return *o;
    // Another thread may make them at the same time: the first one stays.
    auto made = std::make_unique<Observers>();
    if (observers_.compare_exchange_strong(o, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *o;
}

Property::ObserverHandle Property::addObserver(Observer observer) {
    Observers& o = observersMade_();
    std::unique_lock<std::mutex> lock(o.mutex, std::defer_lock);
    if (tNotifying != this)
        lock.lock();
    ObserverHandle handle = o.nextHandle++;
    o.list.push_front(ObserverEntry{handle, std::move(observer)});
    observed_.store(true, std::memory_order_release);
    return handle;
}

void Property::removeObserver(ObserverHandle handle) {
    Observers* o = observersIfAny_();
    if (!o)
        return;
    if (tNotifying == this) {
        // The running notification still iterates the list (perhaps inside
        // this very entry): mark it and let the notification unlink it.
        for (auto& e : o->list) {
            if (e.handle == handle) {
                e.dropped = true;
                o->droppedPending = true;
            }
        }
        return;
    }
    std::forward_list<ObserverEntry> graveyard; // destroyed after unlocking
    std::lock_guard<std::mutex> lock(o->mutex);
    for (auto prev = o->list.before_begin(), it = o->list.begin(); it != o->list.end(); prev = it++) {
        if (it->handle == handle) {
            graveyard.splice_after(graveyard.before_begin(), o->list, prev);
            break;
        }
    }
    observed_.store(!o->list.empty(), std::memory_order_release);
}

void Property::clearObservers_() {
    Observers* o = observersIfAny_();
    if (!o)
        return;
    if (tNotifying == this) {
        for (auto& e : o->list)
            e.dropped = true;
        o->droppedPending = true;
        return;
    }
    std::forward_list<ObserverEntry> graveyard;
    std::lock_guard<std::mutex> lock(o->mutex);
    graveyard.swap(o->list);
    observed_.store(false, std::memory_order_release);
}

bool Property::hasObservers() const {
    Observers* o = observersIfAny_();
    if (!o)
        return false;
    std::unique_lock<std::mutex> lock(o->mutex, std::defer_lock);
    if (tNotifying != this)
        lock.lock();
    return std::any_of(o->list.begin(), o->list.end(), [](ObserverEntry const& e) { return !e.dropped; });
}

void Property::notifyObservers_(ChangeOrigin origin) {
    if (!observed_.load(std::memory_order_acquire))
        return;
    Observers* o = observersIfAny_();
    if (!o)
        return;
    IntrusivePtr<PropertyDataBase> value = value_;
    std::forward_list<ObserverEntry> graveyard;
    std::lock_guard<std::mutex> lock(o->mutex);
    if (o->list.empty())
        return;
    Property const* outer = tNotifying;
    tNotifying = this;
    for (auto& e : o->list) {
        if (e.dropped)
            continue;
        try {
            e.observer(value, origin);
        } catch (std::exception const& ex) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "Property observer of " << path() << " failed: " << ex.what();
        } catch (...) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "Property observer of " << path() << " failed with an unknown exception";
        }
    }
    tNotifying = outer;
    if (o->droppedPending) {
        // Destroy the dropped entries only once the mutex is given back.
        for (auto prev = o->list.before_begin(), it = o->list.begin(); it != o->list.end();) {
            if (it->dropped) {
                graveyard.splice_after(graveyard.before_begin(), o->list, prev);
                it = std::next(prev);
            } else {
                prev = it++;
            }
        }
        o->droppedPending = false;
        observed_.store(!o->list.empty(), std::memory_order_release);
    }
}
