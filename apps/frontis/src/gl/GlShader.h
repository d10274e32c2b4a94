#pragma once

#include <gl/GlApi.h>

// A compiled shader; deletes it on destruction. GL thread only; not copyable.
class GlShader {
public:
    // type is GL_VERTEX_SHADER or GL_FRAGMENT_SHADER. Throws GlException when no
    // shader can be created and std::runtime_error "Error compiling shader" (with
    // ":\n" and the info log when there is one) when compilation fails.
    GlShader(char const* source, GLenum type);
    ~GlShader();
    GlShader(GlShader const&) = delete;
    GlShader& operator=(GlShader const&) = delete;

    GLuint id = 0;
};
