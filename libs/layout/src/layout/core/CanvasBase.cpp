#include <layout/core/CanvasBase.h>

#include <layout/core/Page.h>

namespace layout {

void CanvasBase::drawFrame(std::shared_ptr<Page> const& current, std::shared_ptr<Page> const& menuPage) {
    beginFrame(0);
    if (current)
        current->draw(*this);
    if (menuPage)
        menuPage->draw(*this);
    endFrame();
}

} // namespace layout
