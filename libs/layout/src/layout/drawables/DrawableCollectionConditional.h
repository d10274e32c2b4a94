#pragma once

#include <string>

#include <layout/drawables/DrawableCollectionConditionalBase.h>

namespace layout {

// if / unless: draws thenDrawables while the condition holds, else
// elseDrawables; decided from the live value at every draw. With `matches`
// the condition is the value's text equal to it ignoring ASCII case; without,
// the value's truth, or for a node without value whether it has children.
class DrawableCollectionConditional : public DrawableCollectionConditionalBase {
public:
    DrawableCollectionConditional(std::weak_ptr<PageBase> page, std::string conditionPath,
                                  DrawableCollection thenDrawables, std::string matches, bool invert);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    bool evaluate() const;

    std::string matches; // may be empty
    bool invert;         // unless
};

} // namespace layout
