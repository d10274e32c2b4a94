/*
 * Draws a fixed w by h video preview at the pen position, leaving the pen unmoved. The observer is
 * never structural, so a change of the current input only redraws.
 */
#include <layout/drawables/DrawablePreview.h>

#include <properties/PropertyObserver.h>

namespace layout {

DrawablePreview::DrawablePreview(std::weak_ptr<PageBase> page, std::string input, int32_t w, int32_t h)
    : DrawableObserverBase(std::move(page), "dev.ingest.inputCurrent", false), input(std::move(input)), w(w),
      h(h) {}

// An empty input follows the observer's value, so draw and toString show whatever input the bound
// property names when they run.
std::string DrawablePreview::inputName_() const {
    return input.empty() ? observer->stringValue() : input;
}

void DrawablePreview::draw(CanvasBase& canvas, DrawState& state) {
    canvas.preview(RectT<int>{state.x, state.y, w, h}, inputName_());
}

void DrawablePreview::observe(PropertyEnvironment& environment) {
    observeProperty(environment);
}

// The clone builds its own observer, which the new page binds on its next observe.
std::unique_ptr<DrawableBase> DrawablePreview::clone(std::weak_ptr<PageBase> const& newPage) {
    return std::make_unique<DrawablePreview>(newPage, input, w, h);
}

std::string DrawablePreview::toString() {
    return "Preview(" + inputName_() + ")";
}

} // namespace layout
