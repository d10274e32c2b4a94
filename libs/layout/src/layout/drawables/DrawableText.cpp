/*
 * Draws tokenized text. Each draw takes the tokens' current text, turns every split occurrence
 * into a newline, lets the canvas lay it out within maxWidth, and moves the pen to where the
 * canvas says the text ended.
 */
#include <layout/drawables/DrawableText.h>

namespace layout {

DrawableText::DrawableText(std::weak_ptr<PageBase> page, std::string const& text, std::string split,
                           int32_t maxWidth)
    : page(std::move(page)), text(text), split(std::move(split)), maxWidth(maxWidth), tokens(text) {}

void DrawableText::draw(CanvasBase& canvas, DrawState& state) {
    std::string shown = tokens.text();
    if (!split.empty()) {
        std::string broken;
        size_t from = 0;
        // The search resumes after each separator; e.g. "a||b" with split "|" gives "a", an empty
        // line and "b".
        for (size_t at = shown.find(split); at != std::string::npos; at = shown.find(split, from)) {
            broken.append(shown, from, at - from);
            broken += '\n';
            from = at + split.size();
        }
        broken.append(shown, from, std::string::npos);
        shown.swap(broken);
    }
    auto const pen = canvas.text(shown, state, maxWidth, /*fromLayout=*/true);
    state.x = pen.first;
    state.y = pen.second;
}

void DrawableText::observe(PropertyEnvironment& environment) {
    tokens.observe(page, environment);
}

std::unique_ptr<DrawableBase> DrawableText::clone(std::weak_ptr<PageBase> const& newPage) {
    return std::make_unique<DrawableText>(newPage, text, split, maxWidth);
}

std::string DrawableText::toString() {
    return "Text(" + tokens.text() + ")";
}

} // namespace layout
