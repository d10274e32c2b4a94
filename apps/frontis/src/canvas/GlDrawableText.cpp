#include <canvas/GlDrawableText.h>

#include <gl/glCheck.h>
#include <gl/programs/TextureBGRA.h>
#include <text/TextRenderer.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool sameState(layout::DrawState const& a, layout::DrawState const& b) {
    return a.x == b.x && a.y == b.y && a.fill == b.fill && a.textAnchor == b.textAnchor &&
           a.textSize == b.textSize;
}

// Outline pass: black at alpha 240, two pixels bolder.
constexpr uint32_t kOutlineColour = 0xF0000000;
constexpr int kOutlineStrength = 128;

// The part of a bitmap kept along one axis, in bitmap pixels.
struct Span {
    std::int64_t from;
    std::int64_t size;
};

// Of a bitmap `full` pixels long whose first pixel lands at `start` on a
// canvas axis, at most `limit` pixels, limit being at most the canvas's
// length: with onCanvas those from the first one on the canvas (or the last
// limit ones), which then hold all that the canvas shows; else the first.
Span keep(std::int64_t full, std::int64_t start, std::int64_t limit, bool onCanvas) {
    if (full <= limit)
        return {0, full};
    if (!onCanvas)
        return {0, limit};
    return {std::min(std::max<std::int64_t>(-start, 0), full - limit), limit};
}

} // namespace

GlDrawableText::GlDrawableText(TextRenderer* textRenderer) : GlDrawableText(textRenderer, INT_MAX, INT_MAX) {}

GlDrawableText::GlDrawableText(TextRenderer* textRenderer, int canvasWidth, int canvasHeight)
    : textRenderer(textRenderer), canvasWidth(canvasWidth), canvasHeight(canvasHeight) {}

std::pair<int, int> GlDrawableText::update(std::string const& newText, layout::DrawState const& newState,
                                           int maxWidth, bool newFlag) {
    if (newText == text && sameState(newState, state) && newFlag == flag)
        return pen;
    text = newText;
    state = newState;
    flag = newFlag;
    if (text.empty()) {
        texture.reset();
        pen = {state.x, state.y};
        return pen;
    }

    TextLayout const L = textRenderer->layout(text, state);
    // The layout keeps every value within +-2^29, but a long text still makes
    // a bitmap no texture can hold: sizes are worked out wide and cut.
    std::int64_t const fullWidth = std::max<std::int64_t>((std::int64_t(L.width) + 128) >> 6, 0);
    std::int64_t const fullHeight = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil((double(L.ascent) + L.bottom - L.refAscent + 192) / 64.0)), 0);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);

    int const x = state.x, y = state.y;
    int const px = L.penX >> 6, py = L.penY >> 6;
    int left = x, ox = 0;
    if (state.textAnchor == static_cast<int>(layout::TextAnchor::Middle)) {
        pen = {x, y + py};
        left = x - px / 2;
    } else if (state.textAnchor == static_cast<int>(layout::TextAnchor::End)) {
        pen = {x - px, y - py};
        left = x - px;
        ox = -(L.penX % 64);
    } else {
        pen = {x + px, y + py};
    }
    int const top = y - (L.ascent >> 6);

    // No larger than the canvas: the part of the text on it. A squeezed text
    // is shown whole, so only the texture limit bounds its width.
    std::int64_t const textureLimit = std::max<GLint>(maxSize, 0);
    bool const squeezed = maxWidth > 0 && maxWidth < std::min(fullWidth, textureLimit);
    std::int64_t const widthLimit =
        squeezed ? textureLimit : std::min<std::int64_t>(canvasWidth, textureLimit);
    Span const columns = keep(fullWidth, left, widthLimit, !squeezed);
    Span const rows = keep(fullHeight, top, std::min<std::int64_t>(canvasHeight, textureLimit), true);
    std::size_t const w = static_cast<std::size_t>(columns.size);
    std::size_t const h = static_cast<std::size_t>(rows.size);
    if (columns.size < fullWidth || rows.size < fullHeight) {
        std::string const canvas = canvasWidth == INT_MAX ? std::string()
                                                          : "canvas " + std::to_string(canvasWidth) + " x " +
                                                                std::to_string(canvasHeight) + ", ";
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << "[Canvas] Text of " << fullWidth << " x " << fullHeight << " pixels cut to " << w << " x " << h
            << " (" << canvas << "GL_MAX_TEXTURE_SIZE " << maxSize << ")";
    }

    if (w == 0 || h == 0) {
        texture.reset();
        return pen;
    }
    // The kept part's top left is the bitmap's origin; the glyphs move with it.
    int const shiftX = static_cast<int>(columns.from * 64), shiftY = static_cast<int>(rows.from * 64);
    std::vector<uint32_t> bitmap(w * h, 0);
    textRenderer->render(bitmap.data(), TextRenderer::Origin{ox - shiftX, L.ascent + 192 - shiftY}, w, h, w,
                         L, kOutlineColour, kOutlineStrength);
    textRenderer->render(bitmap.data(), TextRenderer::Origin{ox + 64 - shiftX, L.ascent + 128 - shiftY}, w, h,
                         w, L, state.fill, 0);
    // Bytes blue, green, red, alpha: TextureBGRA swizzles them back.
    texture = std::make_shared<GlTexture>(GL_RGBA, static_cast<int>(w), static_cast<int>(h), GL_RGBA,
                                          GL_UNSIGNED_BYTE, bitmap.data(), GL_TEXTURE_2D);
    glCheck(__FILE__, __LINE__);

    quad = {left + static_cast<int>(columns.from), top + static_cast<int>(rows.from), static_cast<int>(w),
            static_cast<int>(h)};
    if (squeezed) {
        if (state.textAnchor == static_cast<int>(layout::TextAnchor::Middle))
            quad.x += (static_cast<int>(w) - maxWidth) / 2;
        quad.w = maxWidth;
    }
    return pen;
}

void GlDrawableText::draw(std::shared_ptr<programs::TextureBGRA> const& program) {
    if (!texture || !program)
        return;
    texture->draw(*program,
                  {static_cast<float>(quad.x), static_cast<float>(quad.y), static_cast<float>(quad.w),
                   static_cast<float>(quad.h)},
                  false);
}
