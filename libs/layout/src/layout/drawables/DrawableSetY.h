#pragma once

#include <layout/drawables/DrawableSetValue.h>

namespace layout {

// Sets the pen's y to value, or moves it by value when not absolute.
class DrawableSetY : public DrawableSetValue {
public:
    using DrawableSetValue::DrawableSetValue;

    void draw(CanvasBase&, DrawState& state) override { state.y = apply(state.y); }
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableSetY>(value, absolute);
    }
};

} // namespace layout
