// Every EGL and GL call of the program goes through the wrappers declared here,
// which call the pointers that loadGlLibraries() bound (see GlLoader.h). The
// system headers are compiled without their prototypes, so nothing here links
// against, or interposes on, the libraries' own symbols.
#pragma once

#if defined(EGL_EGL_PROTOTYPES) && EGL_EGL_PROTOTYPES
#error "<EGL/egl.h> was included with prototypes before gl/GlApi.h"
#endif
#if defined(GL_GLES_PROTOTYPES) && GL_GLES_PROTOTYPES
#error "<GLES2/gl2.h> was included with prototypes before gl/GlApi.h"
#endif
#define EGL_EGL_PROTOTYPES 0
#define GL_GLES_PROTOTYPES 0

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <gl/GlEntryPoints.inc>

// Callers use the entry points' plain names.
using namespace gl_calls;
