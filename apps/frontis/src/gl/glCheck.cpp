/*
 * glCheck takes one error off GL's queue and passes it to reportGlError, which prints only real
 * errors.
 */
#include <gl/glCheck.h>

#include <gl/GlApi.h>

#include <cstdio>

void glCheck(char const* file, int line) {
    reportGlError(glGetError(), file, line);
}

void reportGlError(unsigned error, char const* file, int line) {
    if (error != GL_NO_ERROR)
        std::fprintf(stderr, "GL error %u @ %s:%d\n", error, file, line);
}
