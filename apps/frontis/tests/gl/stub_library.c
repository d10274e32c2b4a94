/* Stand-in EGL/GL library for the loader tests: exports the entry points of the
   lists selected by STUB_EGL and STUB_GLES2; an entry point defined away on the
   command line (name=stub_absent_symbol) is missing from it. */
#include <gl/GlEntryPointList.inc>

#define STUB_DEFINE(name)                                                                                    \
    void name(void) {}

#ifdef STUB_EGL
GL_LOADER_EGL_ENTRY_POINTS(STUB_DEFINE)
#endif
#ifdef STUB_GLES2
GL_LOADER_GLES2_ENTRY_POINTS(STUB_DEFINE)
#endif
