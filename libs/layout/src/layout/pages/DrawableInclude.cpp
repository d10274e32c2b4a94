/*
 * Shows another page's drawables inside the including page by cloning them, bound to that page, on
 * first observe and then drawing the clones. Observe counts nesting in the environment's include
 * depth and clones again only after the included page object has gone, as after a reload.
 */
#include <layout/pages/DrawableInclude.h>

#include <stdexcept>

#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <properties/PropertyEnvironment.h>

namespace layout {

namespace {

class DepthGuard {
public:
    explicit DepthGuard(int32_t& depth) : depth_(depth) {
        // Depths 0 to 9 may enter, so ten nested includes work and the eleventh throws.
        if (depth_ > 9)
            throw std::out_of_range("Recursion limit hit");
        ++depth_;
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(DepthGuard const&) = delete;
    DepthGuard& operator=(DepthGuard const&) = delete;

private:
    int32_t& depth_;
};

} // namespace

DrawableInclude::DrawableInclude(Engine* engine, std::weak_ptr<PageBase> page, std::string name)
    : engine(engine), page(std::move(page)), name(std::move(name)) {}

void DrawableInclude::draw(CanvasBase& canvas, DrawState& state) {
    copies.draw(canvas, state);
}

void DrawableInclude::observe(PropertyEnvironment& environment) {
    DepthGuard depth(environment.includeDepth);
    if (!included.expired()) {
        copies.observe(environment);
        return;
    }
    auto const found = engine ? engine->findPage(name) : nullptr;
    // For an unknown name, or the page the copies are bound to, nothing is cloned and included
    // stays unset, so the lookup repeats on the next observe.
    if (!found || found == page.lock())
        return;
    copies = found->drawables.cloneCollection(page);
    included = found;
    copies.observe(environment);
}

std::unique_ptr<DrawableBase> DrawableInclude::clone(std::weak_ptr<PageBase> const& newPage) {
    return std::make_unique<DrawableInclude>(engine, newPage, name);
}

std::string DrawableInclude::toString() {
    return "Include(" + name + "," + copies.toString() + ")";
}

} // namespace layout
