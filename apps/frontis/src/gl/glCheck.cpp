#include <gl/glCheck.h>

#include <gl/GlApi.h>

#include <cstdio>

void glCheck(char const* file, int line) {
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        std::fprintf(stderr, "GL error %u @ %s:%d\n", static_cast<unsigned>(error), file, line);
}
