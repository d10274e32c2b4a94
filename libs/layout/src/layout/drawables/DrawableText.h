#pragma once

#include <cstdint>
#include <string>

#include <layout/drawables/DrawableBase.h>
#include <layout/text/TokenizedText.h>

namespace layout {

// A text with live placeholders at the pen position; the pen continues where
// the canvas says the text ended. Every occurrence of a non-empty `split`
// becomes a line break.
class DrawableText : public DrawableBase {
public:
    DrawableText(std::weak_ptr<PageBase> page, std::string const& text, std::string split, int32_t maxWidth);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    std::weak_ptr<PageBase> page;
    std::string text;  // the source text as the layout gives it
    std::string split; // may be empty
    int32_t maxWidth;  // -1 when none
    TokenizedText tokens;
};

} // namespace layout
