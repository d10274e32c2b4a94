#pragma once

#include <layout/drawables/DrawableCollection.h>
#include <layout/drawables/DrawableObserverBase.h>

namespace layout {

// A drawable bound to one property with a "then" and an "else" collection;
// the reader fills elseDrawables from a following else element.
class DrawableCollectionConditionalBase : public DrawableObserverBase {
public:
    DrawableCollectionConditionalBase(std::weak_ptr<PageBase> page, std::string path,
                                      DrawableCollection thenDrawables)
        : DrawableObserverBase(std::move(page), std::move(path), false),
          thenDrawables(std::move(thenDrawables)) {}

    DrawableCollection thenDrawables;
    DrawableCollection elseDrawables;
};

} // namespace layout
