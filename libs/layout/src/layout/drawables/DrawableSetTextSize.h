/*
 * Declares a drawable that paints nothing: drawing only stores its size in the shared draw state.
 */
#pragma once

#include <cstdint>

#include <layout/drawables/DrawableBase.h>

namespace layout {

// Sets the state's text size in pixels.
class DrawableSetTextSize : public DrawableBase {
public:
    explicit DrawableSetTextSize(int32_t textSize) : textSize(textSize) {}

    // The size applies to texts drawn later with the same state, until another setter changes it.
    void draw(CanvasBase&, DrawState& state) override { state.textSize = textSize; }
    void observe(PropertyEnvironment&) override {}
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableSetTextSize>(textSize);
    }
    std::string toString() override { return "SetTextSize(" + std::to_string(textSize) + ")"; }

    int32_t textSize;
};

} // namespace layout
