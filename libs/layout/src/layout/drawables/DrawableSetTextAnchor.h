/*
 * Declares a drawable that paints nothing: drawing only stores its anchor number in the shared
 * draw state, and that number holds until another setter replaces it.
 */
#pragma once

#include <cstdint>

#include <layout/drawables/DrawableBase.h>

namespace layout {

// Sets the state's text anchor (a TextAnchor number).
class DrawableSetTextAnchor : public DrawableBase {
public:
    explicit DrawableSetTextAnchor(int32_t textAnchor) : textAnchor(textAnchor) {}

    // Order matters: only drawables drawn later in the same pass use this anchor.
    void draw(CanvasBase&, DrawState& state) override { state.textAnchor = textAnchor; }
    void observe(PropertyEnvironment&) override {}
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        return std::make_unique<DrawableSetTextAnchor>(textAnchor);
    }
    std::string toString() override { return "SetTextAnchor(" + std::to_string(textAnchor) + ")"; }

    int32_t textAnchor;
};

} // namespace layout
