/*
 * Declares a drawable with no property bindings that paints a w by h rectangle starting at the pen
 * position and leaves the pen where it was.
 */
#pragma once

#include <cstdint>

#include <layout/drawables/DrawableBase.h>

namespace layout {

// A filled rectangle with an optional moving dashed border, at the pen position.
class DrawableRect : public DrawableBase {
public:
    DrawableRect(int32_t w, int32_t h, uint32_t fill, uint32_t line, int32_t lineGap, float lineSpeed,
                 int32_t lineWidth)
        : w(w), h(h), fill(fill), line(line), lineGap(lineGap), lineSpeed(lineSpeed), lineWidth(lineWidth) {}

    // Colours, border width, dash gap and dash speed pass unchanged to the canvas, which alone
    // decides how the border is dashed and animated.
    void draw(CanvasBase& canvas, DrawState& state) override {
        canvas.rect(RectT<int>{state.x, state.y, w, h}, fill, line, lineWidth, lineGap, lineSpeed);
    }
    // Nothing is bound, so observing has nothing to do.
    void observe(PropertyEnvironment&) override {}
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableRect>(w, h, fill, line, lineGap, lineSpeed, lineWidth);
    }
    std::string toString() override { return "Rect()"; }

    int32_t w;
    int32_t h;
    uint32_t fill;
    uint32_t line;
    int32_t lineGap;
    float lineSpeed;
    int32_t lineWidth;
};

} // namespace layout
