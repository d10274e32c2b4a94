#include <layout/core/Page.h>

#include <zarn/logger/logger>

#include <layout/core/CanvasBase.h>
#include <layout/core/Engine.h>
#include <layout/core/ObservedValue.h>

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

Page::Page(std::weak_ptr<Engine> engine, std::string name, std::string next)
    : engine(std::move(engine)), name(std::move(name)), next(std::move(next)) {}

void Page::invalidate(int level) {
    int32_t current = redrawLevel.load();
    while (current < level && !redrawLevel.compare_exchange_weak(current, level)) {
    }
}

void Page::updateObserver(std::weak_ptr<Page> const& page, std::shared_ptr<PropertyObserver> const& observer,
                          PropertyEnvironment& environment, bool structural) {
    if (!observer)
        return;
    BindingScope binding;
    observer->update(environment, [page, structural](IntrusivePtr<PropertyDataBase> const& value) {
        if (bindingObserver)
            return;
        if (auto const locked = page.lock())
            locked->invalidate(structural || !value ? 2 : 1);
    });
}

void Page::observe() {
    // Taking the level with one exchange keeps every raise that arrives while
    // (or after) the drawables are bound; they are seen at the next draw.
    int32_t const level = redrawLevel.exchange(0);
    if (level < 2)
        return;
    auto const owner = engine.lock();
    if (!owner) {
        invalidate(level);
        return;
    }
    PropertyEnvironment environment = makeEnvironment(*owner->store);
    try {
        drawables.observe(environment);
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Layout] '" << name << "' - " << e.what();
    }
}

void Page::draw(CanvasBase& canvas) {
    observe();
    DrawState state;
    drawables.draw(canvas, state);
}

} // namespace layout
