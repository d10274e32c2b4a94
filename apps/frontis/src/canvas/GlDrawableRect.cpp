#include <canvas/GlDrawableRect.h>

#include <canvas/GlColour.h>

#include <gl/glCheck.h>

#include <algorithm>

GlDrawableRect::GlDrawableRect(programs::Matrix4 const& projection)
    : rectangleProgram(std::make_shared<programs::Rectangle>(projection)) {}

void GlDrawableRect::set(RectT<int> const& rect, uint32_t const& newFill, uint32_t const& newLine,
                         int newLineWidth, int newLineGap, float newLineSpeed) {
    bounds = {static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.w),
              static_cast<float>(rect.h)};
    fill = newFill;
    line = newLine;
    lineWidth = newLineWidth;
    lineGap = newLineGap;
    lineSpeed = newLineSpeed;
}

void GlDrawableRect::draw(std::shared_ptr<programs::TextureBGRA> const&) {
    programs::Rectangle const& program = *rectangleProgram;
    float const x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
    GlColour const f = GlColour::of(fill);
    // Position, offset from the corner in pixels, fill colour.
    GLfloat const vertices[32] = {
        x,     y + h, 0, h, f.r, f.g, f.b, f.a, x,     y, 0, 0, f.r, f.g, f.b, f.a,
        x + w, y + h, w, h, f.r, f.g, f.b, f.a, x + w, y, w, 0, f.r, f.g, f.b, f.a,
    };
    GLsizei const stride = 8 * sizeof(GLfloat);
    glVertexAttribPointer(program.attrPosition, 2, GL_FLOAT, GL_FALSE, stride, vertices);
    glEnableVertexAttribArray(program.attrPosition);
    glCheck(__FILE__, __LINE__);
    glVertexAttribPointer(program.attrTexCoord, 2, GL_FLOAT, GL_FALSE, stride, vertices + 2);
    glEnableVertexAttribArray(program.attrTexCoord);
    glCheck(__FILE__, __LINE__);
    glVertexAttribPointer(program.attrColor, 4, GL_FLOAT, GL_FALSE, stride, vertices + 4);
    glEnableVertexAttribArray(program.attrColor);
    glCheck(__FILE__, __LINE__);
    glUseProgram(program.glProgram.program);
    glCheck(__FILE__, __LINE__);

    GlColour const l = GlColour::of(line);
    float const lw = static_cast<float>(lineWidth);
    float const gap = static_cast<float>(lineGap);
    glUniform4f(program.unifLineColor, l.r, l.g, l.b, l.a);
    glUniform4f(program.unifLineBorder, lw, lw, std::max(w - lw, 0.0f), std::max(h - lw, 0.0f));
    glUniform1f(program.unifLineGap, gap);
    glUniform1f(program.unifFrameStep, phase);

    phase += lineSpeed;
    if (phase > gap)
        phase -= gap;
    if (phase < -gap)
        phase += gap;

    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glCheck(__FILE__, __LINE__);
}
