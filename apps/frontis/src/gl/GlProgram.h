#pragma once

#include <gl/GlShader.h>

// A linked program with its two shaders, which stay attached for its whole life.
// Released program first, then the fragment and vertex shaders. GL thread only.
class GlProgram {
public:
    // Compiles the vertex, then the fragment shader, then links. Throws as
    // GlShader does, GlException when no program can be created, and
    // std::runtime_error "Error linking program" (with ":\n" and the info log)
    // when linking fails; nothing is left behind.
    GlProgram(char const* vertexSource, char const* fragmentSource);
    ~GlProgram();
    GlProgram(GlProgram const&) = delete;
    GlProgram& operator=(GlProgram const&) = delete;

    GlShader vertex;
    GlShader fragment;
    GLuint program = 0;
};
