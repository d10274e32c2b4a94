#pragma once

#include <gl/GlApi.h>

// Opens "libMali.so.8" (EGL and GL from one library) or else "libEGL.so.1" and
// "libGL.so.1", and binds all EGL and OpenGL ES 2.0 entry points. Main thread,
// once, before anything uses EGL or GL. The libraries stay open for the life of
// the process. Throws std::runtime_error ("Failed to dlopen libEGL.so.1",
// "Failed to bind glClear", ...); pointers bound before a failure keep their values.
void loadGlLibraries();

// Bind the 18 EGL / 137 OpenGL ES 2.0 entry points from a dlopen handle, in
// binding order; throw std::runtime_error "Failed to bind <name>" at the first
// missing one.
void bindEgl(void* library);
void bindGles2(void* library);
