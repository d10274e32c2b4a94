#include <layout/pages/Page.h>

#include <zarn/logger/logger>

#include <layout/core/CanvasBase.h>
#include <layout/pages/Engine.h>

#include <properties/PropertyEnvironment.h>
#include <properties/PropertyStore.h>

namespace layout {

Page::Page(std::weak_ptr<Engine> engine, std::string name, std::string next)
    : engine(std::move(engine)), name(std::move(name)), next(std::move(next)) {}

void Page::observe() {
    // Taking the level with one exchange keeps every raise that arrives while
    // (or after) the drawables are bound; they are seen at the next draw.
    int32_t const level = redrawLevel.exchange(kRedrawClean);
    if (level < kRedrawObserve)
        return;
    auto const owner = engine.lock();
    if (!owner) {
        invalidate(level);
        return;
    }
    PropertyEnvironment environment(owner->store.get());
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
