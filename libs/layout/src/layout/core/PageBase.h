#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class PropertyEnvironment;
class PropertyObserver;

namespace layout {

class CanvasBase;

// A page's redraw level: what must happen before the page is shown again. It
// only rises between draws (invalidate keeps the maximum), and the page's draw
// takes it back to kRedrawClean.
enum RedrawLevel : int32_t {
    kRedrawClean = 0,   // nothing changed since the last draw
    kRedrawDraw = 1,    // a value shown changed: draw again
    kRedrawObserve = 2, // what is bound changed: observe (bind every drawable again), then draw
};

// What the drawables and the canvas know of a page: its redraw level and its
// draw. Drawables refer to their page only through this base (weakly), so
// they build on it and the page, which owns them, builds on them. The level
// is touched from any thread; draw runs on the main thread.
class PageBase {
public:
    virtual ~PageBase() = default;

    // Draws the page onto the canvas. Main thread.
    virtual void draw(CanvasBase& canvas) = 0;

    // Raises the redraw level to max(level, n). Any thread.
    void invalidate(int level);

    // Binds observer in the environment so that its later changes raise the
    // page's level: kRedrawObserve when structural or when the value became
    // empty, else kRedrawDraw. The call that binding itself makes on this
    // thread raises nothing. A null observer is ignored; callbacks after the
    // page is gone do nothing.
    static void updateObserver(std::weak_ptr<PageBase> const& page,
                               std::shared_ptr<PropertyObserver> const& observer,
                               PropertyEnvironment& environment, bool structural);

    // A RedrawLevel.
    std::atomic<int32_t> redrawLevel{kRedrawClean};
};

} // namespace layout
