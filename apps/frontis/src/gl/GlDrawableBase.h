#pragma once

#include <memory>

namespace programs {
class TextureBGRA;
}

// A retained piece of the picture: it keeps what it needs between frames and
// draws itself again on every frame. Made with std::make_shared and held in
// std::shared_ptr. GL thread only, with the context current; its GL objects
// are deleted when it is destroyed.
class GlDrawableBase : public std::enable_shared_from_this<GlDrawableBase> {
public:
    GlDrawableBase() = default;
    GlDrawableBase(GlDrawableBase const&) = delete;
    GlDrawableBase& operator=(GlDrawableBase const&) = delete;
    virtual ~GlDrawableBase() = default;

    // Draws into the frame buffer that is bound. program is the canvas's
    // texture program, for drawables that draw a BGRA texture; others ignore it.
    virtual void draw(std::shared_ptr<programs::TextureBGRA> const& program) = 0;

    // Stands for draw in a frame that hides this drawable under an opaque one
    // drawn later: nothing is drawn, and what draw moves on from frame to
    // frame moves on the same. Makes no GL call and never throws.
    virtual void drawHidden() noexcept {}
};
