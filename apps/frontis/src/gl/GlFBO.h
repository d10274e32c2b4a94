#pragma once

#include <gl/GlTexture.h>

// A frame buffer rendering into its own GL_RGB/GL_UNSIGNED_BYTE texture; used
// wherever a texture is expected (drawn, resized with upload(), read back).
// GL thread only.
class GlFBO : public GlTexture {
public:
    // Creates the texture and the frame buffer and attaches them. The frame
    // buffer that was bound before stays bound afterwards. Throws GlException
    // "Failed to glGenFramebuffers" (the texture is released).
    GlFBO(int width, int height);
    ~GlFBO() override;

    GLuint framebuffer = 0;
};
