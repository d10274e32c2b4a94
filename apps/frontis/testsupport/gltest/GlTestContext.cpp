/*
 * Creates one off-screen GLES 2 context per process, on first use, and keeps it in a
 * function-local static; each call to current() binds it again on the calling thread. The
 * GoogleTest fixture gets the context in SetUp, clears leftover GL errors, and puts the default
 * framebuffer and a 16 x 16 viewport back in place. TearDown then fails the test on any error left
 * pending. The read-back helpers bind the given FBO only for the duration of glReadPixels.
 */
#include <gltest/GlTestContext.h>

#include <gl/GlFBOBinding.h>
#include <gl/GlLoader.h>
#include <gl/programs/orthographic.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// eglGetError reports the last EGL error on this thread, so it must be read here, before any other
// EGL call replaces it.
[[noreturn]] void fail(char const* step) {
    throw std::runtime_error(std::string("GL test context: ") + step + " failed (EGL error " +
                             std::to_string(eglGetError()) + ")");
}

bool hasSize(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint size) {
    EGLint value = -1;
    // A failed query leaves value at -1 or returns false, and either way the config does not count
    // as a match.
    return eglGetConfigAttrib(display, config, attribute, &value) && value == size;
}

} // namespace

namespace gltest {

GlTestContext& GlTestContext::current() {
    // The static is built once, in a thread-safe way; if the constructor throws, the next call
    // tries to build it again.
    static GlTestContext context;
    // Makes the context current on every call, because another thread or test may have made a
    // different one current.
    if (!eglMakeCurrent(context.display_, context.surface_, context.surface_, context.context_))
        fail("eglMakeCurrent");
    return context;
}

GlTestContext::GlTestContext() {
    loadGlLibraries();
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY)
        fail("eglGetDisplay");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor))
        fail("eglInitialize");
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        fail("eglBindAPI");

    // EGL sorts deeper configs first (10-10-10 here): pick 8-8-8 exactly.
    EGLint const wanted[] = {EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_ES2_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_NONE};
    EGLConfig configs[64];
    EGLint count = 0;
    // Asks for at most 64 configs; any matching configs beyond that are never considered.
    if (!eglChooseConfig(display_, wanted, configs, 64, &count) || count == 0)
        fail("eglChooseConfig");
    EGLConfig config = nullptr;
    // eglChooseConfig treats the sizes as minimums, so each candidate is checked for exactly 8
    // bits, and the loop stops at the first one that matches.
    for (EGLint i = 0; i < count && config == nullptr; ++i) {
        if (hasSize(display_, configs[i], EGL_RED_SIZE, 8) &&
            hasSize(display_, configs[i], EGL_GREEN_SIZE, 8) &&
            hasSize(display_, configs[i], EGL_BLUE_SIZE, 8))
            config = configs[i];
    }
    if (config == nullptr)
        fail("finding an 8-bit config");

    // No EGL_RENDER_BUFFER here: this Mesa refuses it for pbuffers.
    EGLint const surfaceAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    // The pbuffer's 16 x 16 size matches the viewport that SetUp sets.
    surface_ = eglCreatePbufferSurface(display_, config, surfaceAttributes);
    if (surface_ == EGL_NO_SURFACE)
        fail("eglCreatePbufferSurface");
    EGLint const contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT)
        fail("eglCreateContext");
}

void GlTest::SetUp() {
    try {
        GlTestContext::current();
    } catch (std::exception const& e) {
        FAIL() << e.what();
    }
    // Clears errors left by earlier tests, so that TearDown reports only errors caused by this
    // one.
    drainErrors();
    // Undoes any framebuffer binding left by an earlier test, so drawing goes to the pbuffer by
    // default.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 16, 16);
}

void GlTest::TearDown() {
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
}

GLenum GlTest::drainErrors() {
    GLenum first = glGetError();
    // glGetError returns one pending flag per call, so the loop runs until GL_NO_ERROR to clear
    // all of them.
    for (GLenum e = first; e != GL_NO_ERROR; e = glGetError()) {
    }
    return first;
}

std::vector<std::uint8_t> GlTest::readPixels(GlFBO const& fbo) {
    // Four bytes per pixel with no row padding, since RGBA rows are always a multiple of 4 bytes;
    // a 16 x 16 FBO needs 1024 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(fbo.width) * fbo.height * 4);
    GlFBOBinding binding(&fbo);
    glReadPixels(0, 0, fbo.width, fbo.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba GlTest::pixelAt(GlFBO const& fbo, int x, int y) {
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    GlFBOBinding binding(&fbo);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

programs::Matrix4 GlTest::ortho(int w, int h) {
    return programs::orthographic(w, h);
}

std::ostream& operator<<(std::ostream& os, Rgba const& p) {
    // The casts to int make each channel print as a number rather than as a character.
    return os << '(' << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ')';
}

} // namespace gltest
