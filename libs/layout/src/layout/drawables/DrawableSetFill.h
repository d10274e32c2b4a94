#pragma once

#include <cstdint>

#include <layout/core/Color.h>
#include <layout/drawables/DrawableBase.h>

namespace layout {

// Sets the state's text colour for everything drawn after it on the page.
class DrawableSetFill : public DrawableBase {
public:
    explicit DrawableSetFill(uint32_t fill) : fill(fill) {}

    void draw(CanvasBase&, DrawState& state) override { state.fill = fill; }
    void observe(PropertyEnvironment&) override {}
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableSetFill>(fill);
    }
    std::string toString() override { return "SetFill(" + formatColor(fill) + ")"; }

    uint32_t fill;
};

} // namespace layout
