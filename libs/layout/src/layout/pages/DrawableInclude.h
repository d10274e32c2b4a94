#pragma once

#include <memory>
#include <string>

#include <layout/drawables/DrawableCollection.h>

namespace layout {

class Engine;
class Page;

// Draws copies of another page's drawables, bound to the including page. The
// copies are made once per included page object; includes nest at most ten
// deep (deeper throws std::out_of_range "Recursion limit hit" from observe).
class DrawableInclude : public DrawableBase {
public:
    DrawableInclude(Engine* engine, std::weak_ptr<PageBase> page, std::string name);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    Engine* engine; // not owning: the engine outlives its pages
    std::weak_ptr<PageBase> page;
    std::string name;
    std::weak_ptr<Page> included;
    DrawableCollection copies;
};

} // namespace layout
