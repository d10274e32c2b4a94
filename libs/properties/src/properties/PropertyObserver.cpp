/*
 * Keeps one observer entry on the node its path resolves to, and moves it when a later resolution
 * leads to another node. update() drops the old entry before adding the new one and calls the
 * callback once when the path resolved fully. It registers a wrapper that holds the observer only
 * weakly, so a destroyed observer ignores later reports. The wrapper turns a removal or a partial
 * resolution into an empty value.
 */
#include <properties/PropertyObserver.h>

#include <properties/PropertyStoreBase.h>

#include <boost/thread/locks.hpp>

PropertyObserver::~PropertyObserver() {
    unbind_();
}

void PropertyObserver::unbind_() {
    IntrusivePtr<Property> old = node_;
    // The entry may be gone already (the flush drops a removed node's
    // observers); removing by handle is then a no-op.
    if (old && entry_ != 0)
        old->removeObserver(entry_);
    entry_ = 0;
}

void PropertyObserver::update(PropertyEnvironment const& environment, Callback callback) {
    auto [n, c] = environment.resolve(path_);
    if (n == node_)
        return;
    // Taken before unbinding, so a missing owner throws std::bad_weak_ptr with the old binding
    // untouched.
    std::weak_ptr<PropertyObserver> weak = shared_from_this();
    unbind_();
    // State first: a flush may call the new entry before update() returns.
    node_ = n;
    complete_.store(c);
    if (n) {
        if (c) {
            try {
                callback(n->value());
            } catch (...) {
                // Unbound, so the next update() tries again.
                node_.reset();
                complete_.store(false);
                throw;
            }
        }
        entry_ = n->addObserver(
            [weak, f = std::move(callback)](IntrusivePtr<PropertyDataBase> const& value, ChangeOrigin) {
                auto self = weak.lock();
                if (!self)
                    return;
                IntrusivePtr<Property> node = self->node_;
                // A removal report clears complete(), so stringValue() and children() give nothing
                // until update() resolves again.
                if (node && node->isRemoved()) {
                    self->complete_.store(false);
                    f(IntrusivePtr<PropertyDataBase>());
                } else if (self->complete_.load()) {
                    f(value);
                } else {
                    f(IntrusivePtr<PropertyDataBase>());
                }
            });
    }
}

std::string PropertyObserver::stringValue() const {
    IntrusivePtr<Property> node = node_;
    if (!complete_.load() || !node)
        return {};
    IntrusivePtr<PropertyDataBase> value = node->value();
    return value ? value->toString() : std::string();
}

std::vector<IntrusivePtr<Property>> PropertyObserver::children() const {
    IntrusivePtr<Property> node = node_;
    if (!complete_.load() || !node)
        return {};
    return node->children();
}
