#pragma once

#include <layout/drawables/DrawableSetValue.h>

namespace layout {

// Sets the pen's x to value, or moves it by value when not absolute.
class DrawableSetX : public DrawableSetValue {
public:
    using DrawableSetValue::DrawableSetValue;

    void draw(CanvasBase&, DrawState& state) override { state.x = apply(state.x); }
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableSetX>(value, absolute);
    }
};

} // namespace layout
