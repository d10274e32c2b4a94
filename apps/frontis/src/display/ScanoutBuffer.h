#pragma once

#include <display/DrmTypes.h>

#include <cstdint>

// One frame on the screen: a buffer object locked from the GBM surface and the
// DRM frame buffer made from it. Destroying it removes the frame buffer (when
// one was added) and gives the buffer object back to the surface (when one was
// locked). Owned uniquely by DrmDevice; main thread; libdrm and libgbm bound.
class ScanoutBuffer {
public:
    explicit ScanoutBuffer(gbm_surface* surface) : surface(surface) {}
    ~ScanoutBuffer();
    ScanoutBuffer(ScanoutBuffer const&) = delete;
    ScanoutBuffer& operator=(ScanoutBuffer const&) = delete;

    gbm_surface* surface;            // not owned
    int drmFd = -1;                  // the device's descriptor, not owned
    gbm_bo* bo = nullptr;            // the locked front buffer
    std::uint32_t framebufferId = 0; // 0 until the frame buffer is added
};
