/*
 * Runs each operation over the owned drawables in document order. Draw passes one shared state
 * through all of them, so a change made by one holds for those after it; observe binds each in the
 * same environment, and cloning deep-copies each child for another page.
 */
#include <layout/drawables/DrawableCollection.h>

namespace layout {

void DrawableCollection::draw(CanvasBase& canvas, DrawState& state) {
    for (auto& drawable : drawables)
        drawable->draw(canvas, state);
}

void DrawableCollection::observe(PropertyEnvironment& environment) {
    for (auto& drawable : drawables)
        drawable->observe(environment);
}

std::unique_ptr<DrawableBase> DrawableCollection::clone(std::weak_ptr<PageBase> const& page) {
    return std::make_unique<DrawableCollection>(cloneCollection(page));
}

DrawableCollection DrawableCollection::cloneCollection(std::weak_ptr<PageBase> const& page) const {
    DrawableCollection copy;
    copy.drawables.reserve(drawables.size());
    for (auto const& drawable : drawables)
        copy.drawables.push_back(drawable->clone(page));
    return copy;
}

// Every child, the last included, is followed by a comma, so two children give "Collection[a,b,]".
std::string DrawableCollection::toString() {
    std::string text = "Collection[";
    for (auto& drawable : drawables) {
        text += drawable->toString();
        text += ',';
    }
    text += ']';
    return text;
}

} // namespace layout
