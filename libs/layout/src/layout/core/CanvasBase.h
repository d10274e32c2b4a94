#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <geometry/RectT.h>
#include <layout/core/DrawState.h>

namespace layout {

class PageBase;

// The only way the layout engine draws. All calls come from the main thread,
// inside a frame (beginFrame ... endFrame), in the order the drawables are
// walked, so an implementation may match each call with the one at the same
// position in the previous frame.
class CanvasBase {
public:
    virtual ~CanvasBase() = default;

    // The live picture of the named input scaled into rect; an unknown or empty
    // name shows nothing.
    virtual void preview(RectT<int> const& rect, std::string const& input) = 0;

    // Fills rect and draws a border of borderWidth inside its edge; gap and
    // speed shape the border's moving dashes.
    virtual void rect(RectT<int> const& rect, uint32_t const& fill, uint32_t const& border,
                      int32_t borderWidth, int32_t borderGap, float borderSpeed) = 0;

    // Draws UTF-8 text ("\n" breaks lines) at the state's pen with its fill,
    // anchor and size; maxWidth > 0 squeezes wider text. Returns the pen
    // position where following content continues. fromLayout is true for the
    // layout's own texts, which are all the engine draws; a canvas that retains
    // texts counts it as part of what makes a text the one drawn before.
    virtual std::pair<int32_t, int32_t> text(std::string const& text, DrawState const& state,
                                             int32_t maxWidth, bool fromLayout) = 0;

    // A frame starts and is cleared to clearColor.
    virtual void beginFrame(uint32_t const& clearColor) = 0;

    // The frame is complete; whatever was retained and not drawn this frame goes.
    virtual void endFrame() = 0;

    // One frame of the layout: beginFrame(0), the current page, the menu page
    // over it, endFrame. Either page may be empty. Main thread.
    void drawFrame(std::shared_ptr<PageBase> const& current, std::shared_ptr<PageBase> const& menuPage);
};

} // namespace layout
