// A callback bound to the node a dotted path resolves to in a
// PropertyEnvironment. Always made with std::make_shared.
//
// update() binds: the callback is called at once (on the calling thread) with
// the node's value when the whole path resolved, then from each store flush
// (pool worker thread) that reports a change of that node. It gets an empty
// value when the node was removed or the path is only partly resolved; the
// owner then calls update() again to follow the path. Callbacks run with the
// node's observer mutex held.
#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PropertyObserver : public std::enable_shared_from_this<PropertyObserver> {
public:
    using Callback = std::function<void(IntrusivePtr<PropertyDataBase> const&)>;

    explicit PropertyObserver(std::string path) : path_(std::move(path)) {}
    PropertyObserver(PropertyObserver const&) = delete;
    PropertyObserver& operator=(PropertyObserver const&) = delete;
    // Unbinds; waits for a running callback of this observer on another thread.
    ~PropertyObserver();

    // Resolves the path and binds `callback` when it leads to another node
    // than the one held (else the earlier callback stays and this one is
    // dropped). Throws std::bad_weak_ptr when no shared_ptr owns the observer.
    void update(PropertyEnvironment const& environment, Callback callback);

    // The value's text when complete and bound to a node with a value, else "".
    std::string stringValue() const;

    // Children that are not removed, in name order, when complete; else none.
    std::vector<IntrusivePtr<Property>> children() const;

    std::string const& path() const { return path_; }
    // The node the path last resolved to (the deepest found); empty before update().
    IntrusivePtr<Property> node() const { return node_; }
    // The last resolution reached the end and the node was not reported removed since.
    bool complete() const { return complete_.load(); }

private:
    void unbind_();

    std::string const path_;
    IntrusivePtr<Property> node_;
    std::atomic<bool> complete_{false};
    Property::ObserverHandle entry_ = 0;
};
