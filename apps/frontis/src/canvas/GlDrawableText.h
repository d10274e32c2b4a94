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
    // Without a canvas size only GL_MAX_TEXTURE_SIZE bounds the bitmap.
    explicit GlDrawableText(TextRenderer* textRenderer);
    // Drawn on a canvas of canvasWidth x canvasHeight pixels (both > 0),
    // which also bounds the bitmap.
    GlDrawableText(TextRenderer* textRenderer, int canvasWidth, int canvasHeight);

    // Rasterises text when it, the state's x, y, fill, anchor and size, or
    // flag differ from the last update (maxWidth alone does not count), and
    // returns the pen position after the text (26.6 values of the layout in
    // whole pixels). state.y is the baseline of the first line. A bitmap
    // wider or taller than the canvas (or GL_MAX_TEXTURE_SIZE) is cut to it
    // (logged at severity 2), keeping the part that lies on the canvas, so
    // the canvas shows the same pixels; the layout and the pen are those of
    // the whole text. With 0 < maxWidth < the bitmap's width the quad is
    // squeezed to maxWidth; such a text keeps its whole width up to
    // GL_MAX_TEXTURE_SIZE, since all of it is squeezed into view. Throws what
    // TextRenderer throws; the new text and state are kept then, with the
    // previous texture.
    std::pair<int, int> update(std::string const& text, layout::DrawState const& state, int maxWidth,
                               bool flag);

    // Draws the texture over quad with program; nothing without either.
    void draw(std::shared_ptr<programs::TextureBGRA> const& program) override;

    TextRenderer* const textRenderer;
    int const canvasWidth;              // INT_MAX without a canvas
    int const canvasHeight;             // INT_MAX without a canvas
    std::shared_ptr<GlTexture> texture; // null for an empty text
    RectT<int> quad{0, 0, 0, 0};
    std::pair<int, int> pen{0, 0};
    std::string text;
    layout::DrawState state;
    bool flag = false;
};
