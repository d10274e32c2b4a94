/*
 * Draws a rectangle with one of two programs, picked by plain(): a fill program for a plain fill,
 * or a rectangle program that adds a border band with moving dashes. set stores the look and
 * builds only the program that look needs. draw packs one interleaved four-vertex strip and hands
 * it to the chosen program. Both draw and drawHidden then move the dash phase on through advance_.
 * covers lets the canvas draw a full, opaque fill as its clear colour instead.
 */
#include <canvas/GlDrawableRect.h>

#include <canvas/GlColour.h>

#include <gl/glCheck.h>

#include <algorithm>

namespace {

// Each vertex is eight floats: position x and y, offset from the corner x and y, then r, g, b and
// a. Both programs read the same array with this stride.
constexpr GLsizei kStride = 8 * sizeof(GLfloat);

// Alpha is the top byte, as in GlColour; only 255 counts as opaque.
bool opaque(uint32_t colour) {
    return (colour >> 24) == 0xFF;
}

// A client-side array: data points into draw's local vertex array, so the pointer must stay valid
// until glDrawArrays runs inside the same draw call.
void feed(GLint attribute, GLint size, GLfloat const* data) {
    glVertexAttribPointer(attribute, size, GL_FLOAT, GL_FALSE, kStride, data);
    glEnableVertexAttribArray(attribute);
    glCheck(__FILE__, __LINE__);
}

} // namespace

GlDrawableRect::GlDrawableRect(programs::Matrix4 const& projection) : projection(projection) {}

void GlDrawableRect::set(RectT<int> const& rect, uint32_t const& newFill, uint32_t const& newLine,
                         int newLineWidth, int newLineGap, float newLineSpeed) {
    bounds = {static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
              static_cast<float>(rect.h)};
    fill = newFill;
    line = newLine;
    lineWidth = newLineWidth;
    lineGap = newLineGap;
    lineSpeed = newLineSpeed;
    // Only the program for the new look is built; one made for an earlier look is kept, so
    // switching back compiles nothing.
    if (plain()) {
        if (!fillProgram)
            fillProgram = std::make_shared<programs::Fill>(projection);
    } else if (!rectangleProgram) {
        rectangleProgram = std::make_shared<programs::Rectangle>(projection);
    }
}

bool GlDrawableRect::plain() const {
    // The rectangle program's band test passes no pixel centre of a
    // non-empty rectangle when the band is no wider than 0.
    return bounds.w > 0 && bounds.h > 0 && (lineWidth <= 0 || line == fill);
}

// For example, a 0,0,800,480 rectangle with fill 0xFF102030 and lineWidth 0 covers an 800 x 480
// canvas; with alpha 0xFE it does not.
bool GlDrawableRect::covers(int width, int height) const {
    // Sums in double: exact for the floats of the rectangle.
    return plain() && opaque(fill) && bounds.x <= 0 && bounds.y <= 0 &&
           double(bounds.x) + bounds.w >= width && double(bounds.y) + bounds.h >= height;
}

void GlDrawableRect::draw(std::shared_ptr<programs::TextureBGRA> const&) {
    float const x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    GlColour const f = GlColour::of(fill);
    // Position, offset from the corner in pixels, fill colour.
    GLfloat const vertices[32] = {
        x,     y + h, 0, h, f.r, f.g, f.b, f.a, x,     y, 0, 0, f.r, f.g, f.b, f.a,
        x + w, y + h, w, h, f.r, f.g, f.b, f.a, x + w, y, w, 0, f.r, f.g, f.b, f.a,
    };
    // If set threw before the program for the current look was built, nothing is drawn, but the
    // phase still advances.
    if (plain() && fillProgram)
        drawPlain_(*fillProgram, vertices);
    else if (!plain() && rectangleProgram)
        drawBordered_(*rectangleProgram, vertices);
    advance_();
}

void GlDrawableRect::drawHidden() noexcept {
    advance_();
}

void GlDrawableRect::drawPlain_(programs::Fill const& program, GLfloat const* vertices) {
    feed(program.attrPosition, 2, vertices);
    feed(program.attrColor, 4, vertices + 4);
    glUseProgram(program.glProgram.program);
    glCheck(__FILE__, __LINE__);
    // Blending an opaque colour gives that colour: it need not read the pixels under it.
    bool const unblended = opaque(fill) && glIsEnabled(GL_BLEND);
    if (unblended)
        glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (unblended)
        glEnable(GL_BLEND);
    glCheck(__FILE__, __LINE__);
}

void GlDrawableRect::drawBordered_(programs::Rectangle const& program, GLfloat const* vertices) {
    feed(program.attrPosition, 2, vertices);
    feed(program.attrTexCoord, 2, vertices + 2);
    feed(program.attrColor, 4, vertices + 4);
    glUseProgram(program.glProgram.program);
    glCheck(__FILE__, __LINE__);

    GlColour const l = GlColour::of(line);
    float const lw = static_cast<float>(lineWidth);
    glUniform4f(program.unifLineColor, l.r, l.g, l.b, l.a);
    // For a 100 x 40 rectangle with lineWidth 4 this passes (4, 4, 96, 36); the far edges never go
    // below 0.
    glUniform4f(program.unifLineBorder, lw, lw, std::max(bounds.w - lw, 0.0f), std::max(bounds.h - lw, 0.0f));
    glUniform1f(program.unifLineGap, static_cast<float>(lineGap));
    glUniform1f(program.unifFrameStep, phase);

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glCheck(__FILE__, __LINE__);
}

// Keeps the phase within one gap of zero. With gap 10 and speed 3 it runs 3, 6, 9, then 12 wraps
// to 2.
void GlDrawableRect::advance_() {
    float const gap = static_cast<float>(lineGap);
    phase += lineSpeed;
    if (phase > gap)
        phase -= gap;
    if (phase < -gap)
        phase += gap;
}
