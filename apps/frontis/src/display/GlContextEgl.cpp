/*
 * Creates an OpenGL ES 2 context with EGL on one of two paths. When the client extensions name
 * EGL_MESA_platform_gbm and a DrmDevice sets up, the display is the GBM device. Frames then go to
 * a window surface on its GBM surface and are shown by swapping buffers and scanning out.
 * Otherwise the default display gets two pixel buffers of the wanted size, which trade the draw
 * and read roles at each present. All handles live in State; the destructor releases them in
 * reverse and drops the DRM device last.
 */
#include <display/GlContextEgl.h>

#include <display/DrmDevice.h>

#include <gl/GlApi.h>

#include <zarn/logger/logger>

#include <cstring>
#include <utility>
#include <vector>

// Handles start at their EGL "none" values, so the destructor releases only what init() got to
// make.
struct GlContextEgl::State {
    std::unique_ptr<DrmDevice> drm; // only while the DRM path is in use
    EGLDisplay display = EGL_NO_DISPLAY;
    bool initialized = false;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE; // the draw surface itself on the DRM path
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {

// The result is also false when the attribute cannot be queried.
bool configHas(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint value) {
    EGLint actual = 0;
    return eglGetConfigAttrib(display, config, attribute, &actual) && actual == value;
}

// EGL sorts deeper colour first (Mesa offers 10-10-10 before 8-8-8), and it
// ignores EGL_NATIVE_VISUAL_ID when choosing: both are checked here, on every
// config that matches the list. On the DRM path the config renders into the
// XRGB8888 GBM surface.
EGLConfig chooseConfig(EGLDisplay display, bool drm) {
    // The config needs a window surface for the GBM surface, or pixel buffers off screen.
    std::vector<EGLint> attributes = {EGL_SURFACE_TYPE, drm ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT};
    if (drm)
        attributes.insert(attributes.end(), {EGL_NATIVE_VISUAL_ID, EGLint(DRM_FORMAT_XRGB8888)});
    attributes.insert(attributes.end(), {EGL_BLUE_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_RED_SIZE, 8, EGL_DEPTH_SIZE,
                                         8, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE});
    EGLint count = 0;
    // The first call only counts the matching configs; the second fills a vector of that size and
    // may report fewer, hence the resize.
    if (!eglChooseConfig(display, attributes.data(), nullptr, 0, &count))
        throw GlContextEgl::Exception("Failed to eglChooseConfig");
    // With no match the vector stays empty and the loop falls through to the throw.
    std::vector<EGLConfig> configs(std::size_t(count > 0 ? count : 0));
    if (count > 0 && !eglChooseConfig(display, attributes.data(), configs.data(), count, &count))
        throw GlContextEgl::Exception("Failed to eglChooseConfig");
    configs.resize(std::size_t(count > 0 ? count : 0));
    for (EGLConfig config : configs) {
        if (configHas(display, config, EGL_RED_SIZE, 8) && configHas(display, config, EGL_GREEN_SIZE, 8) &&
            configHas(display, config, EGL_BLUE_SIZE, 8) &&
            (!drm || configHas(display, config, EGL_NATIVE_VISUAL_ID, EGLint(DRM_FORMAT_XRGB8888))))
            return config;
    }
    throw GlContextEgl::Exception("Failed find an appropriate config");
}

char const* queryString(EGLDisplay display, EGLint name) {
    char const* text = eglQueryString(display, name);
    if (text == nullptr)
        throw GlContextEgl::Exception("Failed to eglQueryString");
    return text;
}

// Destructors cannot throw: a refused release is reported instead.
void reportIfFailed(EGLBoolean ok, char const* call) {
    if (!ok)
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << GlContextEgl::Exception(std::string("Failed to ") + call).what();
}

} // namespace

// The message ends with the EGL error code in decimal in parentheses, as in "Failed to eglBindAPI
// (N)" for code N.
GlContextEgl::Exception::Exception(std::string const& message) : Exception(message, eglGetError()) {}

GlContextEgl::Exception::Exception(std::string const& message, std::int32_t eglError)
    : std::runtime_error(message + " (" + std::to_string(eglError) + ")") {}

GlContextEgl::GlContextEgl(SystemRoot const& root) : root_(root), state_(std::make_unique<State>()) {}

GlContextEgl::~GlContextEgl() {
    State& s = *state_;
    // initialized turns true only after eglInitialize succeeds, so a display that failed it is
    // only terminated.
    if (s.initialized) {
        // The context is released from the thread before anything it uses is destroyed.
        reportIfFailed(eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT),
                       "eglMakeCurrent");
        // Giving the shown buffer back calls into the window surface.
        if (s.drm)
            s.drm->releaseScanout();
        // On the DRM path read is the draw surface itself, which must be destroyed only once.
        if (s.read != EGL_NO_SURFACE && s.read != s.draw)
            reportIfFailed(eglDestroySurface(s.display, s.read), "eglDestroySurface");
        if (s.draw != EGL_NO_SURFACE)
            reportIfFailed(eglDestroySurface(s.display, s.draw), "eglDestroySurface");
        if (s.context != EGL_NO_CONTEXT)
            reportIfFailed(eglDestroyContext(s.display, s.context), "eglDestroyContext");
    }
    if (s.display != EGL_NO_DISPLAY)
        reportIfFailed(eglTerminate(s.display), "eglTerminate");
    // Only now that EGL has let go of the GBM device and surface.
    s.drm.reset();
}

void GlContextEgl::init(std::int32_t& width, std::int32_t& height) {
    State& s = *state_;

    // Client extensions are queried without a display; a null answer, from an EGL without them,
    // skips the DRM path.
    char const* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (clientExtensions != nullptr && std::strstr(clientExtensions, "EGL_MESA_platform_gbm") != nullptr) {
        BOOST_LOG_SEV(my_logger::get(), Logger::debug) << "EGL_EXTENSIONS: " << clientExtensions;
        // Any failure of the DRM attempt is logged and ends in the default display; failures after
        // this block, such as the GBM surface's, propagate.
        try {
            s.drm = std::make_unique<DrmDevice>(root_);
            gbm_device* gbm = s.drm->setup();
            if (gbm == nullptr)
                throw std::runtime_error("Failed to attach GBM");
            // eglGetDisplay is given the GBM device as the native display handle.
            s.display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(gbm));
            if (s.display == EGL_NO_DISPLAY)
                throw Exception("Failed to eglGetDisplay for the GBM device");
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error) << e.what();
            s.display = EGL_NO_DISPLAY;
            // Released before the default display comes into use.
            s.drm.reset();
        }
    }

    if (s.display == EGL_NO_DISPLAY) {
        s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (s.display == EGL_NO_DISPLAY)
            throw Exception("Failed to eglGetDisplay");
    }
    if (!eglInitialize(s.display, nullptr, nullptr))
        throw Exception("Failed to eglInitialize");
    // From here on the destructor also releases any surfaces and context made below, even when a
    // later step throws.
    s.initialized = true;

    BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
        << "EGL_VERSION: " << queryString(s.display, EGL_VERSION);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "EGL_VENDOR: " << queryString(s.display, EGL_VENDOR);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
        << "EGL_CLIENT_APIS: " << queryString(s.display, EGL_CLIENT_APIS);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
        << "EGL_EXTENSIONS: " << queryString(s.display, EGL_EXTENSIONS);

    EGLConfig config;
    if (s.drm) {
        config = chooseConfig(s.display, true);

        gbm_surface* surface = s.drm->createSurface();
        if (surface == nullptr)
            throw std::runtime_error("Failed to create gbm surface");
        s.draw = eglCreateWindowSurface(s.display, config, reinterpret_cast<EGLNativeWindowType>(surface),
                                        nullptr);
        if (s.draw == EGL_NO_SURFACE)
            throw Exception("Failed eglCreateWindowSurface");
        // Read equal to draw is what makes present() swap buffers and scan out instead of trading
        // surfaces.
        s.read = s.draw;
        // The caller's wanted size is replaced by the mode's, since the GBM surface has that size.
        width = s.drm->modeWidth();
        height = s.drm->modeHeight();
    } else {
        config = chooseConfig(s.display, false);

        // The pixel buffers take the caller's width and height, which stay as they were on return.
        EGLint const singleBuffered[] = {EGL_WIDTH,         width,   EGL_HEIGHT, height, EGL_RENDER_BUFFER,
                                         EGL_SINGLE_BUFFER, EGL_NONE};
        EGLint const plain[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLint const* surfaceAttributes = singleBuffered;
        s.draw = eglCreatePbufferSurface(s.display, config, surfaceAttributes);
        // Taking the error clears it: it is kept for the report.
        EGLint error = s.draw == EGL_NO_SURFACE ? eglGetError() : EGL_SUCCESS;
        // Pixel buffers are single-buffered anyway, and some EGLs (Mesa) refuse
        // the attribute for them.
        if (error == EGL_BAD_ATTRIBUTE) {
            surfaceAttributes = plain;
            s.draw = eglCreatePbufferSurface(s.display, config, surfaceAttributes);
            error = s.draw == EGL_NO_SURFACE ? eglGetError() : EGL_SUCCESS;
        }
        if (s.draw == EGL_NO_SURFACE)
            throw Exception("Failed to eglCreatePbufferSurface", error);
        // The second pixel buffer uses whichever attribute list the first one succeeded with.
        s.read = eglCreatePbufferSurface(s.display, config, surfaceAttributes);
        if (s.read == EGL_NO_SURFACE)
            throw Exception("Failed to create second eglCreatePbufferSurface");
    }

    if (!eglBindAPI(EGL_OPENGL_ES_API))
        throw Exception("Failed to eglBindAPI");
    // This asks for an OpenGL ES 2 context, matching the EGL_OPENGL_ES2_BIT demanded of the
    // config.
    EGLint const contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (s.context == EGL_NO_CONTEXT)
        throw Exception("Failed to eglCreateContext");
    // Binds the context and both surfaces to the calling thread, the one GlContextBase says must
    // use it.
    if (!eglMakeCurrent(s.display, s.draw, s.read, s.context))
        throw Exception("Failed to eglMakeCurrent");
}

// This context has no input: no event reaches the handler, and it never asks the program to end.
bool GlContextEgl::pollEvents(EventHandler const&) {
    return true;
}

void GlContextEgl::present() {
    State& s = *state_;
    // Equal surfaces mean the DRM window surface; distinct ones mean the two pixel buffers.
    if (s.draw == s.read) {
        if (!eglSwapBuffers(s.display, s.draw))
            throw Exception("Failed to eglSwapBuffers");
    } else {
        // The frame just drawn becomes the read surface, for the read-back.
        std::swap(s.draw, s.read);
        // Rebinding makes the other pixel buffer the target of the next frame's drawing.
        if (!eglMakeCurrent(s.display, s.draw, s.read, s.context))
            throw Exception("Failed to eglMakeCurrent");
    }
    // Scan-out follows the swap, so it locks the buffer just finished.
    if (s.drm)
        s.drm->scanout();
}
