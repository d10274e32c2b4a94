#pragma once

#include <string>

#include <layout/drawables/DrawableCollection.h>
#include <layout/drawables/DrawableObserverBase.h>

namespace layout {

// Gives its children a scope name: the node its `value` path resolves to, or,
// with `inPath`, the child of that node named by the value's text. The node is
// chosen when the page is observed; the observer is structural so a change of
// the value re-observes the page.
class DrawableCollectionWith : public DrawableObserverBase {
public:
    DrawableCollectionWith(std::weak_ptr<PageBase> page, std::string valuePath, DrawableCollection drawables,
                           std::string scopeName, std::string inPath);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    DrawableCollection drawables;
    std::string scopeName;
    std::string inPath;
};

} // namespace layout
