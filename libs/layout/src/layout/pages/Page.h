#pragma once

#include <memory>
#include <string>

#include <layout/core/PageBase.h>
#include <layout/drawables/DrawableCollection.h>

namespace layout {

class CanvasBase;
class Engine;
class Menu;

// One screen of the layout. Made by the reader with std::make_shared and held
// by the engine's page list (and by the navigation while shown). Everything but
// redrawLevel is touched on the main thread only; name, next and prev never
// change once the layout is loaded.
class Page : public PageBase, public std::enable_shared_from_this<Page> {
public:
    Page(std::weak_ptr<Engine> engine, std::string name, std::string next);

    // Observes when the redraw level asks for it, then draws every top-level
    // drawable with one fresh draw state. Main thread.
    void draw(CanvasBase& canvas) override;

    // At kRedrawObserve: binds every drawable again in a fresh environment on
    // the engine's store; a drawable that throws is logged and ends the pass.
    // Any level is reset to kRedrawClean, except that nothing is reset while
    // the engine is gone. Raises made by other threads while binding are kept.
    void observe();

    std::weak_ptr<Engine> engine;
    std::string name;
    std::string next;
    std::string prev; // the page whose next names this one; set by the reader
    DrawableCollection drawables;
    std::shared_ptr<Menu> menu; // null without a menu element
};

} // namespace layout
