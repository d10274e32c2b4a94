/*
 * Defines the process-wide libdrm and GBM entry pointers and binds them from the libraries at run
 * time. The definitions and the binding both expand the same entry-point lists, so every defined
 * pointer is bound, in list order. openOnce keeps each library's handle, and that handle is the
 * guard against loading the library twice.
 */
#include <display/DrmLoader.h>

#include <display/DrmEntryPointList.inc>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#define DRM_LOADER_DEFINE(name) decltype(drm_entry::name) drm_entry::name = nullptr;
DRM_LOADER_LIBDRM_ENTRY_POINTS(DRM_LOADER_DEFINE)
DRM_LOADER_LIBGBM_ENTRY_POINTS(DRM_LOADER_DEFINE)

namespace {

// Kept for the life of the process: the bound pointers point into them.
void* libdrm = nullptr;
void* libgbm = nullptr;

// A symbol that dlsym resolves to null is treated as missing.
template <typename Pointer> void bindOne(void* library, char const* name, Pointer& slot) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("Failed to bind ") + name);
    slot = reinterpret_cast<Pointer>(symbol);
}

// Storing the handle before any entry point is bound makes a library whose binding later throws
// count as loaded; only a failed dlopen leaves the handle null.
void* openOnce(void*& handle, char const* file, char const* alreadyBound) {
    if (handle != nullptr)
        throw std::runtime_error(alreadyBound);
    handle = dlopen(file, RTLD_LAZY);
    if (handle == nullptr)
        throw std::runtime_error(std::string("Failed to open ") + file);
    return handle;
}

} // namespace

// Relies on a local named library in the function that expands it.
#define DRM_LOADER_BIND(name) bindOne(library, #name, drm_entry::name);

void bindLibDrm() {
    void* library = openOnce(libdrm, "libdrm.so.2", "Already bound to libdrm!");
    DRM_LOADER_LIBDRM_ENTRY_POINTS(DRM_LOADER_BIND)
}

void bindLibGbm() {
    void* library = openOnce(libgbm, "libgbm.so.1", "Already bound to libgbm!");
    DRM_LOADER_LIBGBM_ENTRY_POINTS(DRM_LOADER_BIND)
}

void DrmRelease::operator()(drmModeRes* resources) const {
    drm_entry::drmModeFreeResources(resources);
}

void DrmRelease::operator()(drmModeConnector* connector) const {
    drm_entry::drmModeFreeConnector(connector);
}

void DrmRelease::operator()(drmModeEncoder* encoder) const {
    drm_entry::drmModeFreeEncoder(encoder);
}

void DrmRelease::operator()(drmModeCrtc* crtc) const {
    drm_entry::drmModeFreeCrtc(crtc);
}

void DrmRelease::operator()(gbm_device* device) const {
    drm_entry::gbm_device_destroy(device);
}

void DrmRelease::operator()(gbm_surface* surface) const {
    drm_entry::gbm_surface_destroy(surface);
}
