#pragma once

#include <gl/GlDrawableBase.h>
#include <gl/programs/Fill.h>
#include <gl/programs/Rectangle.h>

#include <geometry/RectT.h>

#include <cstdint>
#include <memory>

// A filled rectangle with a border band inside its edge, solid or in dashes
// that move by lineSpeed pixels per drawn frame. Main thread, GL context
// current; made with std::make_shared.
class GlDrawableRect : public GlDrawableBase {
public:
    // Keeps the canvas's projection for the programs; no GL work.
    explicit GlDrawableRect(programs::Matrix4 const& projection);

    // Takes the new geometry and colours; the dash phase carries on, so the
    // dashes keep moving smoothly from one layout frame to the next. The first
    // time a look needs its program, this drawable compiles its own: the
    // rectangle program for a border, the fill program for a plain fill.
    // Throws GlException or std::runtime_error when that fails, with the new
    // values kept; it draws nothing then until a later set builds the program.
    void set(RectT<int> const& rect, uint32_t const& fill, uint32_t const& line, int lineWidth, int lineGap,
             float lineSpeed);

    // Every pixel of the rectangle shows the fill: it is not empty, and its
    // border band is empty (lineWidth <= 0) or in the fill's colour.
    bool plain() const;
    // A plain, opaque fill over every pixel of a canvas of width x height
    // (the projection's range): the frame's clear in its colour shows the same.
    bool covers(int width, int height) const;

    // Draws with its own program (program is not used) and moves the dashes
    // on. A plain fill costs no border or dash work per pixel, and an opaque
    // one no blending.
    void draw(std::shared_ptr<programs::TextureBGRA> const& program) override;
    // Moves the dashes on.
    void drawHidden() noexcept override;

    programs::Matrix4 projection;
    std::shared_ptr<programs::Rectangle> rectangleProgram; // once a border was set
    std::shared_ptr<programs::Fill> fillProgram;           // once a plain fill was set
    uint32_t fill = 0;
    uint32_t line = 0;
    float phase = 0;
    int lineGap = 0;
    float lineSpeed = 0;
    int lineWidth = 0;
    RectT<float> bounds{0, 0, 0, 0};

private:
    void drawPlain_(programs::Fill const& program, GLfloat const* vertices);
    void drawBordered_(programs::Rectangle const& program, GLfloat const* vertices);
    void advance_();
};
