/*
 * Releases a frame on the screen: its DRM frame buffer first, then its locked buffer object.
 */
#include <display/ScanoutBuffer.h>

#include <display/DrmLoader.h>

ScanoutBuffer::~ScanoutBuffer() {
    if (framebufferId != 0)
        drm_entry::drmModeRmFB(drmFd, framebufferId);
    if (bo != nullptr)
        drm_entry::gbm_surface_release_buffer(surface, bo);
}
