#pragma once

#include <memory>
#include <string>

#include <layout/core/CanvasBase.h>
#include <layout/core/DrawState.h>

class PropertyEnvironment;

namespace layout {

class PageBase;

// Element of a page's drawable tree. Owned by the collection that holds it;
// refers to its page only weakly. Every operation runs on the main thread.
class DrawableBase {
public:
    virtual ~DrawableBase() = default;

    // Draws onto the canvas and/or changes the shared draw state.
    virtual void draw(CanvasBase& canvas, DrawState& state) = 0;

    // (Re)binds the drawable's properties in the environment and forwards to
    // its children. May throw; the page catches and logs.
    virtual void observe(PropertyEnvironment& environment) = 0;

    // Deep copy bound to another page; its observers are new and unbound, and
    // nothing that observe built (loop instances, include copies) is copied.
    virtual std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) = 0;

    // One-line diagnostic text; nothing parses it.
    virtual std::string toString() = 0;
};

} // namespace layout
