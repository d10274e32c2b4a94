/*
 * Defines one null function pointer per EGL and GLES2 entry point through the list macros, then
 * fills them with dlsym, either from the vendor library or from the EGL and GL pair.
 */
#include <gl/GlLoader.h>

#include <gl/GlEntryPointList.inc>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#define GL_LOADER_DEFINE(name) decltype(gl_entry::name) gl_entry::name = nullptr;
GL_LOADER_EGL_ENTRY_POINTS(GL_LOADER_DEFINE)
GL_LOADER_GLES2_ENTRY_POINTS(GL_LOADER_DEFINE)

namespace {

template <typename Pointer> void bindOne(void* library, char const* name, Pointer& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("Failed to bind ") + name);
    // The symbol is cast to the slot's own pointer type, which the template takes from the slot.
    slot = reinterpret_cast<Pointer>(symbol);
}

} // namespace

#define GL_LOADER_BIND(name) bindOne(library, #name, gl_entry::name);

void bindEgl(void* library) {
    GL_LOADER_EGL_ENTRY_POINTS(GL_LOADER_BIND)
}

void bindGles2(void* library) {
    GL_LOADER_GLES2_ENTRY_POINTS(GL_LOADER_BIND)
}

void loadGlLibraries() {
    // Handles are never closed: the bound pointers must stay valid until exit.
    if (void* vendor = dlopen("libMali.so.8", RTLD_LAZY)) {
        bindEgl(vendor);
        bindGles2(vendor);
        return;
    }
    void* egl = dlopen("libEGL.so.1", RTLD_LAZY);
    if (egl == nullptr)
        throw std::runtime_error("Failed to dlopen libEGL.so.1");
    bindEgl(egl);
    void* gles = dlopen("libGL.so.1", RTLD_LAZY);
    if (gles == nullptr)
        throw std::runtime_error("Failed to dlopen libGL.so.1");
    bindGles2(gles);
}
