#pragma once

#include <memory>
#include <string>

#include <layout/drawables/DrawableBase.h>

class PropertyObserver;

namespace layout {

// Base of drawables bound to one property whose changes raise the page's
// redraw level (to kRedrawObserve when structural: the change alters what is
// drawn or bound).
class DrawableObserverBase : public DrawableBase {
public:
    DrawableObserverBase(std::weak_ptr<PageBase> page, std::string path, bool structural);

    std::weak_ptr<PageBase> page;
    std::shared_ptr<PropertyObserver> observer; // never null
    bool structural;

protected:
    // The binding step of every observe.
    void observeProperty(PropertyEnvironment& environment);
    std::string const& path() const;
};

} // namespace layout
