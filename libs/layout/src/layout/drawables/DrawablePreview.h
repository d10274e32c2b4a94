#pragma once

#include <cstdint>
#include <string>

#include <layout/drawables/DrawableObserverBase.h>

namespace layout {

// The live picture of a video input at the pen position. Watches
// "dev.ingest.inputCurrent" in every case, so a change of the current input
// redraws the page; shows that input when `input` is empty.
class DrawablePreview : public DrawableObserverBase {
public:
    DrawablePreview(std::weak_ptr<PageBase> page, std::string input, int32_t w, int32_t h);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    std::string input;
    int32_t w;
    int32_t h;

private:
    std::string inputName_() const;
};

} // namespace layout
