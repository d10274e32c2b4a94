/*
 * Draws one frame: clears to 0, draws the current page, draws the menu page over it, skips either
 * page when it is null, and closes the frame.
 */
#include <layout/core/CanvasBase.h>

#include <layout/core/PageBase.h>

namespace layout {

void CanvasBase::drawFrame(std::shared_ptr<PageBase> const& current,
                           std::shared_ptr<PageBase> const& menuPage) {
    beginFrame(0);
    if (current)
        current->draw(*this);
    if (menuPage)
        menuPage->draw(*this);
    endFrame();
}

} // namespace layout
