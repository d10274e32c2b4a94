#include <layout/core/PageBase.h>

#include <properties/IntrusivePtr.h>
#include <properties/PropertyData.h>
#include <properties/PropertyEnvironment.h>
#include <properties/PropertyObserver.h>

namespace layout {

namespace {

// Set while PropertyObserver::update runs on this thread: the call it makes at
// once with the current value reports no change, and must not raise the level.
// Changes delivered by the store's flush on another thread still do.
thread_local bool bindingObserver = false;

class BindingScope {
public:
    BindingScope() : previous_(bindingObserver) { bindingObserver = true; }
    ~BindingScope() { bindingObserver = previous_; }
    BindingScope(BindingScope const&) = delete;
    BindingScope& operator=(BindingScope const&) = delete;

private:
    bool previous_;
};

} // namespace

void PageBase::invalidate(int level) {
    int32_t current = redrawLevel.load();
    while (current < level && !redrawLevel.compare_exchange_weak(current, level)) {
    }
}

void PageBase::updateObserver(std::weak_ptr<PageBase> const& page,
                              std::shared_ptr<PropertyObserver> const& observer,
                              PropertyEnvironment& environment, bool structural) {
    if (!observer)
        return;
    BindingScope binding;
    observer->update(environment, [page, structural](IntrusivePtr<PropertyDataBase> const& value) {
        if (bindingObserver)
            return;
        if (auto const locked = page.lock())
            locked->invalidate(structural || !value ? kRedrawObserve : kRedrawDraw);
    });
}

} // namespace layout
