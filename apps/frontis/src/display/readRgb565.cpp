#include <display/readRgb565.h>

#include <gl/GlApi.h>

#include <cstddef>
#include <cstring>

namespace {

std::uint16_t packRgb565(std::uint8_t const* rgba) {
    unsigned const r = (rgba[0] * 31u + 127u) / 255u;
    unsigned const g = (rgba[1] * 63u + 127u) / 255u;
    unsigned const b = (rgba[2] * 31u + 127u) / 255u;
    return std::uint16_t(r << 11 | g << 5 | b);
}

} // namespace

GLenum readRgb565(int width, int height, std::uint8_t* target, std::vector<std::uint8_t>& staging) {
    if (width <= 0 || height <= 0)
        return GL_NO_ERROR;
    GLint previousAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    // Rows of 2-byte pixels are then packed whatever the width, and the last
    // row cannot run past the target.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);

    GLint format = 0, type = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    std::size_t const pixels = std::size_t(width) * std::size_t(height);
    GLenum error = GL_NO_ERROR;
    if (format == GL_RGB && type == GL_UNSIGNED_SHORT_5_6_5) {
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, target);
        error = glGetError();
    } else {
        // GL ES reads only RGBA bytes and the implementation's own pair; an
        // RGB565 request on an 8-bit frame buffer would fail and leave the
        // LCD frozen on its last frame.
        staging.resize(pixels * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, staging.data());
        error = glGetError();
        // After a refused read staging still holds an earlier frame.
        if (error == GL_NO_ERROR) {
            for (std::size_t i = 0; i < pixels; ++i) {
                std::uint16_t const word = packRgb565(&staging[i * 4]);
                std::memcpy(target + i * 2, &word, 2);
            }
        }
    }
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    return error;
}
