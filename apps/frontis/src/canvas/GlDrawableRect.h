#pragma once

#include <gl/GlDrawableBase.h>
#include <gl/programs/Rectangle.h>

#include <geometry/RectT.h>

#include <cstdint>
#include <memory>

// A filled rectangle with a border band inside its edge, solid or in dashes
// that move by lineSpeed pixels per drawn frame. Main thread, GL context
// current; made with std::make_shared.
class GlDrawableRect : public GlDrawableBase {
public:
    // Compiles this drawable's own rectangle program with the canvas's
    // projection; throws GlException when that fails.
    explicit GlDrawableRect(programs::Matrix4 const& projection);

    // Takes the new geometry and colours; the dash phase carries on, so the
    // dashes keep moving smoothly from one layout frame to the next.
    void set(RectT<int> const& rect, uint32_t const& fill, uint32_t const& line, int lineWidth, int lineGap,
             float lineSpeed);

    // Draws with its own program (program is not used) and moves the dashes on.
    void draw(std::shared_ptr<programs::TextureBGRA> const& program) override;

    std::shared_ptr<programs::Rectangle> rectangleProgram;
    uint32_t fill = 0;
    uint32_t line = 0;
    float phase = 0;
    int lineGap = 0;
    float lineSpeed = 0;
    int lineWidth = 0;
    RectT<float> bounds{0, 0, 0, 0};
};
