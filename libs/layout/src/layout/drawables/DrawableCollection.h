#pragma once

#include <memory>
#include <vector>

#include <layout/drawables/DrawableBase.h>

namespace layout {

// Drawables in document order, owned by the collection. Held by value in a
// page and in the drawables that have children.
class DrawableCollection : public DrawableBase {
public:
    DrawableCollection() = default;
    DrawableCollection(DrawableCollection&&) = default;
    DrawableCollection& operator=(DrawableCollection&&) = default;

    void add(std::unique_ptr<DrawableBase> drawable) { drawables.push_back(std::move(drawable)); }

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    // Typed deep copy of every child for another page.
    DrawableCollection cloneCollection(std::weak_ptr<PageBase> const& page) const;

    std::vector<std::unique_ptr<DrawableBase>> drawables;
};

} // namespace layout
