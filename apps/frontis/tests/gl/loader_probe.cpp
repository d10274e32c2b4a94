// Runs loadGlLibraries() once and reports, one item per line: "ok" or the
// error text, which libraries are loaded, and how many EGL/GL pointers are set.
#include <gl/GlEntryPointList.inc>
#include <gl/GlLoader.h>

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <initializer_list>

int main() {
    try {
        loadGlLibraries();
        std::printf("result: ok\n");
    } catch (std::exception const& e) {
        std::printf("result: %s\n", e.what());
    }
    for (char const* name : {"libMali.so.8", "libEGL.so.1", "libGL.so.1"})
        std::printf("%s: %s\n", name, dlopen(name, RTLD_LAZY | RTLD_NOLOAD) ? "loaded" : "absent");
    int egl = 0, gles = 0;
#define COUNT_EGL(name) egl += gl_entry::name != nullptr;
#define COUNT_GLES(name) gles += gl_entry::name != nullptr;
    GL_LOADER_EGL_ENTRY_POINTS(COUNT_EGL)
    GL_LOADER_GLES2_ENTRY_POINTS(COUNT_GLES)
    std::printf("egl bound: %d\ngl bound: %d\n", egl, gles);
    return 0;
}
