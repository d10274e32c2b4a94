/*
 * Implements the binding shared by property-watching drawables: the constructor creates the
 * observer for the path, and each observe hands that observer and the structural flag to the
 * page's updater.
 */
#include <layout/drawables/DrawableObserverBase.h>

#include <layout/core/PageBase.h>
#include <properties/PropertyObserver.h>

namespace layout {

DrawableObserverBase::DrawableObserverBase(std::weak_ptr<PageBase> page, std::string path, bool structural)
    : page(std::move(page)), observer(std::make_shared<PropertyObserver>(std::move(path))),
      structural(structural) {}

void DrawableObserverBase::observeProperty(PropertyEnvironment& environment) {
    PageBase::updateObserver(page, observer, environment, structural);
}

std::string const& DrawableObserverBase::path() const {
    return observer->path();
}

} // namespace layout
