#pragma once

#include <gl/GlApi.h>

#include <geometry/RectT.h>

namespace programs {
class ProgramBase;
}

// A texture with power-of-two storage of which the used area (width x height)
// is drawn. Storage is reallocated only when the used size changes. GL thread
// only; not copyable; shared through std::shared_ptr. Never throws: GL errors
// surface through glCheck on standard error.
class GlTexture {
public:
    // Creates and binds the texture (clamped edges, linear filtering) and uploads
    // width x height pixels of format/type from data (null: storage only). The
    // texture is left bound.
    GlTexture(GLint internalFormat, int width, int height, GLenum format, GLenum type, void const* data,
              GLenum target = GL_TEXTURE_2D);
    virtual ~GlTexture();
    GlTexture(GlTexture const&) = delete;
    GlTexture& operator=(GlTexture const&) = delete;

    // Binds the texture and re-specifies it: a new size reallocates (and writes
    // data when given), the same size only replaces the pixels. Returns false
    // only for the same size without data. Rows use GL's unpack alignment of 4.
    bool upload(int width, int height, GLenum format, GLenum type, void const* data);

    // Draws the used area as a 4-vertex strip over rect (in the program's
    // projection units) with program. With transpose the texture's s axis runs
    // along y and t along x. Sets no uniform; leaves texture, program and the
    // attribute arrays bound.
    void draw(programs::ProgramBase const& program, RectT<float> const& rect, bool transpose) const;

    // Texture coordinates at the end of the used area (width / allocWidth and
    // height / allocHeight); 0 for an empty texture.
    float usedS() const;
    float usedT() const;

    // Smallest power of two not below n; 0 for 0.
    static int storageSize(int n);

    GLenum target;
    GLint internalFormat;
    GLuint id = 0;
    int allocWidth = -1;
    int allocHeight = -1;
    int width = -1;
    int height = -1;
};
