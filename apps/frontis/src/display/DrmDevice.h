#pragma once

#include <display/DrmLoader.h>
#include <display/DrmTypes.h>
#include <display/ScanoutBuffer.h>
#include <fpga/SystemRoot.h>
#include <fpga/UniqueFd.h>

#include <cstdint>
#include <memory>

// A display on the DRM device root/dev/dri/card0, driven without a window
// system: the first connected connector with a mode, its first mode, the CRTC
// of its encoder, a GBM device for EGL to render on and a GBM surface of the
// mode's size, whose newest buffer scanout() puts on the screen each frame.
// Set-up also takes a free virtual terminal (see VirtualTerminal.h).
//
// Owned uniquely by GlContextEgl; main thread only. Destruction releases the
// current scan-out buffer, the GBM surface, the GBM device, the saved CRTC and
// then closes the device; the CRTC is not restored, and the terminal keeps its
// graphics mode. Destroy it only once EGL no longer uses the GBM device.
class DrmDevice {
public:
    explicit DrmDevice(SystemRoot const& root = SystemRoot());
    ~DrmDevice();
    DrmDevice(DrmDevice const&) = delete;
    DrmDevice& operator=(DrmDevice const&) = delete;

    // Opens the device, binds libdrm and libgbm (the first set-up of the
    // process does; later ones reuse the bindings), picks connector, mode,
    // encoder and CRTC, creates the GBM device and takes a virtual terminal.
    // Returns the GBM device, owned by this object, never null. Call once.
    // Throws std::runtime_error: "Failed to open <path>", the binding's
    // errors (DrmLoader.h), "Failed to drmModeGetResources", "Failed to find
    // connector", "Failed to find connector's encoder", "Failed to get
    // encoder", "Failed to get crtc", "Failed to gbm_create_device".
    gbm_device* setup();

    // Creates the scan-out surface (the mode's size, XRGB8888, for scan-out
    // and rendering), owned by this object and replacing any earlier one.
    // Returns null, keeping no surface, when GBM cannot create it. After a
    // successful setup() only.
    gbm_surface* createSurface();

    int modeWidth() const { return mode_.hdisplay; }
    int modeHeight() const { return mode_.vdisplay; }

    // Shows the surface's newest rendered buffer: locks it, adds a frame
    // buffer for it and sets the CRTC to it, then releases the buffer shown
    // before. Does nothing while the virtual terminal is switched away. Call
    // after each swap of the EGL window surface on the surface. Throws
    // std::runtime_error "Failed to gbm_surface_lock_front_buffer", or
    // PosixError "drmModeAddFB" or "drmModeSetCrtc"; after a failure the
    // buffer shown before stays on the screen and current.
    void scanout();

    // Releases the buffer on the screen (its frame buffer and its lock), as
    // destruction does first. EGL's window surface must still exist: giving
    // a buffer back calls into it.
    void releaseScanout();

private:
    SystemRoot root_;
    // Declared so that destruction runs from the bottom up: the scan-out
    // buffer, the surface, the GBM device, the CRTC, then the descriptor.
    UniqueFd fd_;
    drmModeModeInfo mode_{};
    std::uint32_t connectorId_ = 0;
    DrmOwned<drmModeCrtc> savedCrtc_;
    DrmOwned<gbm_device> gbmDevice_;
    DrmOwned<gbm_surface> gbmSurface_;
    std::unique_ptr<ScanoutBuffer> current_;
};
