/*
 * Binds one property and gives the children a scope name for a node reached through it, then draws
 * the children unchanged. That node is either the bound node itself or, when inPath is set, the
 * child of the inPath node named by the bound value's text.
 */
#include <layout/drawables/DrawableCollectionWith.h>

#include <layout/core/ObservedValue.h>

#include <properties/PropertyEnvironment.h>

namespace layout {

DrawableCollectionWith::DrawableCollectionWith(std::weak_ptr<PageBase> page, std::string valuePath,
                                               DrawableCollection drawables, std::string scopeName,
                                               std::string inPath)
    : DrawableObserverBase(std::move(page), std::move(valuePath), true), drawables(std::move(drawables)),
      scopeName(std::move(scopeName)), inPath(std::move(inPath)) {}

void DrawableCollectionWith::draw(CanvasBase& canvas, DrawState& state) {
    drawables.draw(canvas, state);
}

void DrawableCollectionWith::observe(PropertyEnvironment& environment) {
    observeProperty(environment);
    // The scope opens even when no name is added, and lasts only while the children are observed.
    PropertyEnvironment::Scope scope(environment);
    if (!scopeName.empty() || !inPath.empty()) {
        IntrusivePtr<Property> node;
        if (inPath.empty()) {
            node = observedNode(*observer);
        } else if (auto const list = environment.find(inPath)) {
            node = list->findChild(observer->stringValue());
        }
        // The name is added even when no node was found, for example when inPath resolves to
        // nothing or has no such child; the node is then empty.
        scope.add(scopeName, std::move(node));
    }
    drawables.observe(environment);
}

std::unique_ptr<DrawableBase> DrawableCollectionWith::clone(std::weak_ptr<PageBase> const& newPage) {
    return std::make_unique<DrawableCollectionWith>(newPage, path(), drawables.cloneCollection(newPage),
                                                    scopeName, inPath);
}

std::string DrawableCollectionWith::toString() {
    return "DrawableCollectionWith(" + path() + "," + scopeName + "," + inPath + "," + drawables.toString() +
           ")";
}

} // namespace layout
