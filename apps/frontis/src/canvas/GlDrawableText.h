#pragma once

#include <gl/GlDrawableBase.h>
#include <gl/GlTexture.h>

#include <geometry/RectT.h>
#include <layout/core/DrawState.h>

#include <memory>
#include <string>
#include <utility>

class TextRenderer;

// A text rasterised once into a texture, with a dark outline one pixel to the
// lower left, and drawn as one quad on every frame. Main thread, GL context
// current; made with std::make_shared.
class GlDrawableText : public GlDrawableBase {
public:
    // textRenderer is the canvas's and must outlive the drawable. No GL work.
    explicit GlDrawableText(TextRenderer* textRenderer);

    // Rasterises text when it, the state's x, y, fill, anchor and size, or
    // flag differ from the last update (maxWidth alone does not count), and
    // returns the pen position after the text (26.6 values of the layout in
    // whole pixels). state.y is the baseline of the first line. A bitmap
    // wider or taller than GL_MAX_TEXTURE_SIZE is cut to it (logged at
    // severity 2). With 0 < maxWidth < the bitmap's width the quad is squeezed
    // to maxWidth. Throws what TextRenderer throws; the new text and state
    // are kept then, with the previous texture.
    std::pair<int, int> update(std::string const& text, layout::DrawState const& state, int maxWidth,
                               bool flag);

    // Draws the texture over quad with program; nothing without either.
    void draw(std::shared_ptr<programs::TextureBGRA> const& program) override;

    TextRenderer* const textRenderer;
    std::shared_ptr<GlTexture> texture; // null for an empty text
    RectT<int> quad{0, 0, 0, 0};
    std::pair<int, int> pen{0, 0};
    std::string text;
    layout::DrawState state;
    bool flag = false;
};
