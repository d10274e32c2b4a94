#include <canvas/GlDrawableText.h>

#include <gl/glCheck.h>
#include <gl/programs/TextureBGRA.h>
#include <text/TextRenderer.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

bool sameState(layout::DrawState const& a, layout::DrawState const& b) {
    return a.x == b.x && a.y == b.y && a.fill == b.fill && a.textAnchor == b.textAnchor &&
           a.textSize == b.textSize;
}

// Outline pass: black at alpha 240, two pixels bolder.
constexpr uint32_t kOutlineColour = 0xF0000000;
constexpr int kOutlineStrength = 128;

} // namespace

GlDrawableText::GlDrawableText(TextRenderer* textRenderer) : textRenderer(textRenderer) {}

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
    std::size_t const w = static_cast<std::size_t>(std::min<std::int64_t>(fullWidth, maxSize));
    std::size_t const h = static_cast<std::size_t>(std::min<std::int64_t>(fullHeight, maxSize));
    if (w < static_cast<std::size_t>(fullWidth) || h < static_cast<std::size_t>(fullHeight))
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << "[Canvas] Text of " << fullWidth << " x " << fullHeight << " pixels cut to " << w << " x " << h
            << " (GL_MAX_TEXTURE_SIZE " << maxSize << ")";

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

    if (w == 0 || h == 0) {
        texture.reset();
        return pen;
    }
    std::vector<uint32_t> bitmap(w * h, 0);
    textRenderer->render(bitmap.data(), TextRenderer::Origin{ox, L.ascent + 192}, w, h, w, L, kOutlineColour,
                         kOutlineStrength);
    textRenderer->render(bitmap.data(), TextRenderer::Origin{ox + 64, L.ascent + 128}, w, h, w, L, state.fill,
                         0);
    // Bytes blue, green, red, alpha: TextureBGRA swizzles them back.
    texture = std::make_shared<GlTexture>(GL_RGBA, static_cast<int>(w), static_cast<int>(h), GL_RGBA,
                                          GL_UNSIGNED_BYTE, bitmap.data(), GL_TEXTURE_2D);
    glCheck(__FILE__, __LINE__);

    quad = {left, top, static_cast<int>(w), static_cast<int>(h)};
    if (maxWidth > 0 && static_cast<std::size_t>(maxWidth) < w) {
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
