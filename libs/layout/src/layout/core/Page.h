#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <layout/drawables/DrawableCollection.h>

class PropertyEnvironment;
class PropertyObserver;

namespace layout {

class CanvasBase;
class Engine;
class Menu;

// One screen of the layout. Made by the reader with std::make_shared and held
// by the engine's page list (and by the navigation while shown). Everything but
// redrawLevel is touched on the main thread only; name, next and prev never
// change once the layout is loaded.
class Page : public std::enable_shared_from_this<Page> {
public:
    Page(std::weak_ptr<Engine> engine, std::string name, std::string next);

    // Observes when the redraw level asks for it, then draws every top-level
    // drawable with one fresh draw state. Main thread.
    void draw(CanvasBase& canvas);

    // Level 2: binds every drawable again in a fresh environment on the
    // engine's store; a drawable that throws is logged and ends the pass. Any
    // level is reset to 0, except that nothing is reset while the engine is
    // gone. Raises made by other threads while binding are kept.
    void observe();

    // Raises the redraw level to max(level, n). Any thread.
    void invalidate(int level);

    // Binds observer in the environment so that its later changes raise the
    // page's level: 2 when structural or when the value became empty, else 1.
    // The call that binding itself makes on this thread raises nothing. A null
    // observer is ignored; callbacks after the page is gone do nothing.
    static void updateObserver(std::weak_ptr<Page> const& page,
                               std::shared_ptr<PropertyObserver> const& observer,
                               PropertyEnvironment& environment, bool structural);

    std::weak_ptr<Engine> engine;
    std::string name;
    std::string next;
    std::string prev; // the page whose next names this one; set by the reader
    DrawableCollection drawables;
    std::shared_ptr<Menu> menu; // null without a menu element
    // 0 clean, 1 draw again, 2 bind again and draw.
    std::atomic<int32_t> redrawLevel{0};
};

} // namespace layout
