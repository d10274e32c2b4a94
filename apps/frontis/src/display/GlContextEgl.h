#pragma once

#include <display/GlContextBase.h>
#include <fpga/SystemRoot.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// The program's OpenGL ES 2.0 context through EGL. When the EGL library
// offers the GBM platform it renders into a window surface on the GBM surface
// of a DrmDevice under root and scans every frame out to the display;
// otherwise, or when anything in the DRM set-up fails (logged at severity 2),
// it renders off screen into two pixel buffers that present() swaps, so that
// the frame just finished is always the read surface that glReadPixels reads.
//
// Owned uniquely by the display; main thread: init() makes the context current
// on the calling thread, which then calls every other operation. Uses the EGL
// entry points bound by loadGlLibraries(), which must have run. Destruction
// releases the context from the thread, gives back the buffer on the screen,
// destroys the surfaces and the context, terminates the EGL display and only
// then releases the GBM and DRM objects.
class GlContextEgl : public GlContextBase {
public:
    // A failed EGL call: the text is the message, " (", the EGL error in
    // decimal, and ")". The error is the one eglGetError() reports when the
    // exception is made, or the one given for a call whose error has already
    // been taken off EGL's queue.
    class Exception : public std::runtime_error {
    public:
        explicit Exception(std::string const& message);
        Exception(std::string const& message, std::int32_t eglError);
    };

    explicit GlContextEgl(SystemRoot const& root = SystemRoot());
    ~GlContextEgl() override;
    GlContextEgl(GlContextEgl const&) = delete;
    GlContextEgl& operator=(GlContextEgl const&) = delete;

    // Once. On the DRM path width and height become the display mode's size;
    // off screen they stay as given. The config has exactly 8-bit red, green
    // and blue (on the DRM path also the XRGB8888 native visual). Throws
    // Exception naming the failed EGL call ("Failed to eglInitialize (12289)")
    // or std::runtime_error "Failed to create gbm surface"; the destructor
    // releases what was made before the failure.
    void init(std::int32_t& width, std::int32_t& height) override;

    // Never calls handler: this context has no input. Returns true.
    bool pollEvents(EventHandler const& handler) override;

    // DRM path: swaps the window surface and scans the new front buffer out.
    // Off screen: exchanges the draw and read surfaces. Throws Exception when
    // EGL refuses the swap or the exchange, and what DrmDevice::scanout()
    // throws.
    void present() override;

private:
    struct State;
    SystemRoot root_;
    std::unique_ptr<State> state_;
};
