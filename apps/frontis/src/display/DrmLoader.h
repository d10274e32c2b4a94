// Run-time binding of libdrm and libgbm. The program never links either
// library: every libdrm and GBM call goes through the process-wide pointers
// below, which bindLibDrm() and bindLibGbm() set from "libdrm.so.2" and
// "libgbm.so.1". A system without them still runs; only the DRM display
// fails, with the binding's message.
#pragma once

#include <display/DrmTypes.h>

#include <cstdint>
#include <memory>

namespace drm_entry {
// libdrm, in binding order; null until bindLibDrm() reaches them.
extern int (*drmModeAddFB)(int fd, std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                           std::uint8_t bpp, std::uint32_t pitch, std::uint32_t boHandle,
                           std::uint32_t* framebufferId);
extern drmModeRes* (*drmModeGetResources)(int fd);
extern drmModeConnector* (*drmModeGetConnector)(int fd, std::uint32_t connectorId);
extern void (*drmModeFreeConnector)(drmModeConnector* connector);
extern void (*drmModeFreeCrtc)(drmModeCrtc* crtc);
extern void (*drmModeFreeEncoder)(drmModeEncoder* encoder);
extern void (*drmModeFreeResources)(drmModeRes* resources);
extern drmModeEncoder* (*drmModeGetEncoder)(int fd, std::uint32_t encoderId);
extern drmModeCrtc* (*drmModeGetCrtc)(int fd, std::uint32_t crtcId);
extern int (*drmModeRmFB)(int fd, std::uint32_t framebufferId);
extern int (*drmModeSetCrtc)(int fd, std::uint32_t crtcId, std::uint32_t framebufferId, std::uint32_t x,
                             std::uint32_t y, std::uint32_t* connectors, int count, drmModeModeInfo* mode);

// libgbm, in binding order; null until bindLibGbm() reaches them.
extern gbm_bo_handle (*gbm_bo_get_handle)(gbm_bo* bo);
extern std::uint32_t (*gbm_bo_get_stride)(gbm_bo* bo);
extern gbm_device* (*gbm_create_device)(int fd);
extern void (*gbm_device_destroy)(gbm_device* device);
extern gbm_surface* (*gbm_surface_create)(gbm_device* device, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t format, std::uint32_t flags);
extern void (*gbm_surface_destroy)(gbm_surface* surface);
extern gbm_bo* (*gbm_surface_lock_front_buffer)(gbm_surface* surface);
extern void (*gbm_surface_release_buffer)(gbm_surface* surface, gbm_bo* bo);
} // namespace drm_entry

// Loads "libdrm.so.2" and binds its 11 entry points in order. Main thread.
// Throws std::runtime_error: "Failed to open libdrm.so.2" (a later call tries
// again), "Failed to bind <name>" at the first missing entry point, leaving
// the later ones null, or "Already bound to libdrm!" once the library has
// been loaded, whether its binding succeeded or not.
void bindLibDrm();

// The same for "libgbm.so.1" and its 8 entry points: "Already bound to
// libgbm!", "Failed to open libgbm.so.1", "Failed to bind <name>".
void bindLibGbm();

// Releases a libdrm or GBM object through its bound release function. Use
// only once the library that made the object is bound.
struct DrmRelease {
    void operator()(drmModeRes* resources) const;
    void operator()(drmModeConnector* connector) const;
    void operator()(drmModeEncoder* encoder) const;
    void operator()(drmModeCrtc* crtc) const;
    void operator()(gbm_device* device) const;
    void operator()(gbm_surface* surface) const;
};

// Sole owner of a libdrm or GBM object; an empty one releases nothing.
template <class T> using DrmOwned = std::unique_ptr<T, DrmRelease>;
