/*
 * Keeps a texture whose storage is rounded up to powers of two. upload() records the used size and
 * reallocates through storageSize only when that size changes. draw() builds a quad whose texture
 * coordinates stop at usedS() and usedT(), so that only the used area is drawn.
 */
#include <gl/GlTexture.h>

#include <gl/glCheck.h>
#include <gl/programs/ProgramBase.h>

#include <cstdint>

GlTexture::GlTexture(GLint internalFormat, int width, int height, GLenum format, GLenum type,
                     void const* data, GLenum target)
    : target(target), internalFormat(internalFormat) {
    glGenTextures(1, &id);
    glBindTexture(target, id);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glCheck(__FILE__, __LINE__);
    upload(width, height, format, type, data);
    glCheck(__FILE__, __LINE__);
}

GlTexture::~GlTexture() {
    glDeleteTextures(1, &id);
}

int GlTexture::storageSize(int n) {
    // Smears the highest set bit of n - 1 into all lower bits and adds one: 5 gives 4, then 7,
    // then 8; 8 stays 8; 0 wraps to all ones and back to 0.
    std::uint32_t v = static_cast<std::uint32_t>(n) - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int>(v + 1);
}

bool GlTexture::upload(int newWidth, int newHeight, GLenum format, GLenum type, void const* data) {
    glBindTexture(target, id);
    // width and height start at -1, so the first upload always allocates.
    if (newWidth != width || newHeight != height) {
        width = newWidth;
        height = newHeight;
        allocWidth = storageSize(width);
        allocHeight = storageSize(height);
        if (allocWidth == width && allocHeight == height) {
            glTexImage2D(target, 0, internalFormat, allocWidth, allocHeight, 0, format, type, data);
            return true;
        }
        // When the used size is not a power of two, the storage is allocated empty and the pixels
        // are written into its corner.
        glTexImage2D(target, 0, internalFormat, allocWidth, allocHeight, 0, format, type, nullptr);
        if (data != nullptr)
            glTexSubImage2D(target, 0, 0, 0, width, height, format, type, data);
        return true;
    }
    if (data == nullptr)
        return false;
    glTexSubImage2D(target, 0, 0, 0, width, height, format, type, data);
    return true;
}

float GlTexture::usedS() const {
    // An empty texture has no used area: 0 rather than 0/0.
    return allocWidth > 0 ? static_cast<float>(width) / static_cast<float>(allocWidth) : 0.0f;
}

float GlTexture::usedT() const {
    return allocHeight > 0 ? static_cast<float>(height) / static_cast<float>(allocHeight) : 0.0f;
}

void GlTexture::draw(programs::ProgramBase const& program, RectT<float> const& rect, bool transpose) const {
    float const u = usedS(), v = usedT();
    float const x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.w, y1 = rect.y + rect.h;
    // Each vertex is x, y, s, t, hence the 16-byte stride; the strip runs (x0,y1), (x0,y0),
    // (x1,y1), (x1,y0). Without transpose the first vertex gets (0, v); with transpose it gets (u,
    // 0).
    GLfloat const vertices[16] = {
        x0, y1, transpose ? u : 0.0f, transpose ? 0.0f : v, x0, y0, 0.0f, 0.0f, x1, y1, u, v,
        x1, y0, transpose ? 0.0f : u, transpose ? v : 0.0f,
    };
    glVertexAttribPointer(program.attrPosition, 2, GL_FLOAT, GL_FALSE, 16, vertices);
    glEnableVertexAttribArray(program.attrPosition);
    glCheck(__FILE__, __LINE__);
    glBindTexture(target, id);
    glVertexAttribPointer(program.attrTexCoord, 2, GL_FLOAT, GL_FALSE, 16, vertices + 2);
    glEnableVertexAttribArray(program.attrTexCoord);
    glCheck(__FILE__, __LINE__);
    glUseProgram(program.glProgram.program);
    glCheck(__FILE__, __LINE__);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glCheck(__FILE__, __LINE__);
}
