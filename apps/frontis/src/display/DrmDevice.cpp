/*
 * Finds a drivable output on the DRM card and keeps what scan-out needs. setup() opens the device,
 * binds libdrm and libgbm, walks the card's connectors to the first connected one with a mode,
 * reads that connector's encoder and the CRTC it drives, creates the GBM device and takes a
 * virtual terminal. createSurface() then makes a GBM surface of the mode's size. Each scanout()
 * turns the surface's newest buffer into a frame buffer and points the CRTC at it. The buffer on
 * the screen is held in current_ until a later successful scanout() or releaseScanout() replaces
 * it.
 */
#include <display/DrmDevice.h>

#include <display/PosixError.h>
#include <display/VirtualTerminal.h>

#include <zarn/logger/logger>

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>

namespace {

// Each library is bound by the first set-up that reaches it; a second set-up
// in the same process uses the bindings it left (a binding that failed half
// way is refused as already bound, as bindLibDrm() says).
void bindLibrariesOnce() {
    // Each flag is set only after its binding returned, so a binding that threw is attempted again
    // by the next set-up.
    static bool drmBound = false;
    static bool gbmBound = false;
    if (!drmBound) {
        bindLibDrm();
        drmBound = true;
    }
    if (!gbmBound) {
        bindLibGbm();
        gbmBound = true;
    }
}

// Both count_modes and modes are checked because setup() reads modes[0] of the connector it keeps.
bool usable(drmModeConnector const* connector) {
    return connector != nullptr && connector->connection == DRM_MODE_CONNECTED &&
           connector->count_modes > 0 && connector->modes != nullptr;
}

} // namespace

DrmDevice::DrmDevice(SystemRoot const& root) : root_(root) {}

DrmDevice::~DrmDevice() = default;

gbm_device* DrmDevice::setup() {
    std::string const path = root_.path("/dev/dri/card0");
    fd_ = UniqueFd::tryOpen(path, O_RDWR);
    if (!fd_)
        throw std::runtime_error("Failed to open " + path);
    int const fd = fd_.get();

    bindLibrariesOnce();

    DrmOwned<drmModeConnector> connector;
    {
        // The resources are freed at the end of this block; only the chosen connector lives on
        // past it.
        DrmOwned<drmModeRes> resources(drm_entry::drmModeGetResources(fd));
        if (!resources)
            throw std::runtime_error("Failed to drmModeGetResources");
        // The loop stops at the first usable connector; each rejected candidate is freed when it
        // goes out of scope.
        for (int i = 0; i < resources->count_connectors && !connector; ++i) {
            DrmOwned<drmModeConnector> candidate(
                drm_entry::drmModeGetConnector(fd, resources->connectors[i]));
            // A connector that cannot be read, or that is connected but lists
            // no mode, cannot be driven.
            if (usable(candidate.get()))
                connector = std::move(candidate);
            else if (candidate && candidate->connection == DRM_MODE_CONNECTED)
                BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
                    << "Skipping connector " << candidate->connector_id << ": connected without a mode";
        }
        if (!connector)
            throw std::runtime_error("Failed to find connector");
    }
    connectorId_ = connector->connector_id;
    // Only the first listed mode is used; its hdisplay x vdisplay sizes the GBM surface and every
    // frame buffer.
    mode_ = connector->modes[0];
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "Mode: " << mode_.hdisplay << " x " << mode_.vdisplay;

    if (connector->encoder_id == 0)
        throw std::runtime_error("Failed to find connector's encoder");
    DrmOwned<drmModeEncoder> encoder(drm_entry::drmModeGetEncoder(fd, connector->encoder_id));
    if (!encoder)
        throw std::runtime_error("Failed to get encoder");

    // This is the CRTC the encoder drives at this moment; scanout() reuses its id for every frame.
    savedCrtc_.reset(drm_entry::drmModeGetCrtc(fd, encoder->crtc_id));
    if (!savedCrtc_)
        throw std::runtime_error("Failed to get crtc");

    gbmDevice_.reset(drm_entry::gbm_create_device(fd));
    if (!gbmDevice_)
        throw std::runtime_error("Failed to gbm_create_device");

    // The terminal is taken last, once every DRM and GBM step has succeeded.
    openFreeVt(root_);
    return gbmDevice_.get();
}

gbm_surface* DrmDevice::createSurface() {
    if (!gbmDevice_)
        throw std::logic_error("DrmDevice::createSurface before a successful setup");
    // Buffers locked from the old surface go back to it before it goes.
    current_.reset();
    gbmSurface_.reset(drm_entry::gbm_surface_create(gbmDevice_.get(), mode_.hdisplay, mode_.vdisplay,
                                                    DRM_FORMAT_XRGB8888,
                                                    GBM_BO_USE_SCANOUT | GBM_BO_USE_RENDERING));
    return gbmSurface_.get();
}

void DrmDevice::scanout() {
    // While another terminal owns the screen nothing may be shown.
    if (!terminalActive())
        return;
    if (!gbmSurface_)
        throw std::logic_error("DrmDevice::scanout without a surface");

    auto next = std::make_unique<ScanoutBuffer>(gbmSurface_.get());
    next->bo = drm_entry::gbm_surface_lock_front_buffer(gbmSurface_.get());
    if (next->bo == nullptr)
        throw std::runtime_error("Failed to gbm_surface_lock_front_buffer");
    std::uint32_t const handle = drm_entry::gbm_bo_get_handle(next->bo).u32;
    std::uint32_t const stride = drm_entry::gbm_bo_get_stride(next->bo);

    next->drmFd = fd_.get();
    // Depth 24 at 32 bits per pixel describes XRGB8888, the surface's format; stride and handle
    // come from the buffer just locked.
    if (drm_entry::drmModeAddFB(fd_.get(), mode_.hdisplay, mode_.vdisplay, 24, 32, stride, handle,
                                &next->framebufferId) != 0) {
        // Taken before the new buffer's release can change errno.
        int const error = errno;
        next->framebufferId = 0;
        throw PosixError("drmModeAddFB", error);
    }
    if (drm_entry::drmModeSetCrtc(fd_.get(), savedCrtc_->crtc_id, next->framebufferId, 0, 0, &connectorId_, 1,
                                  &mode_) != 0) {
        int const error = errno;
        throw PosixError("drmModeSetCrtc", error);
    }
    // Replacing current_ releases the buffer shown before, and only once the CRTC already shows
    // the new one.
    current_ = std::move(next);
}

void DrmDevice::releaseScanout() {
    current_.reset();
}
