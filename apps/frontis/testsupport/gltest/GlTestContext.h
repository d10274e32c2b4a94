// Shared fixture for tests that draw with real GL.
//
// GlTestContext::current() loads the libraries through the program's own loader
// and makes one OpenGL ES 2.0 context current on the calling thread: default
// EGL display (the tests' environment sets EGL_PLATFORM=surfaceless and
// LIBGL_ALWAYS_SOFTWARE=1: Mesa's off-screen display on its software
// renderer), a config with exactly 8-bit red, green and blue, a 16 x 16
// pbuffer. It is built once per process and kept until exit; later calls only
// make it current again. Throws std::runtime_error naming the failed step.
//
// GlTest is a GoogleTest fixture that gets the context in SetUp (the test fails
// there if none can be made), clears pending GL errors, and offers helpers to
// read a GlFBO back. Draw into a GlFBO: the pbuffer is only there to make the
// context current. An executable that uses it also links
// frontis_gl_driver_testsupport, as every one that loads the driver does
// (gldrivertest/GlDriver.h).
#pragma once

#include <gl/GlApi.h>
#include <gl/GlFBO.h>
#include <gl/programs/ProgramBase.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace gltest {

class GlTestContext {
public:
    static GlTestContext& current();

    EGLDisplay display() const { return display_; }

private:
    GlTestContext();

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// One read-back pixel.
struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(Rgba const& x, Rgba const& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};

class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Fails the current test when a GL error is pending.
    void TearDown() override;

    // The used area of fbo, GL_RGBA bytes, bottom row first (GL's order).
    static std::vector<std::uint8_t> readPixels(GlFBO const& fbo);
    // One pixel at (x, y) with y counted from the bottom row.
    static Rgba pixelAt(GlFBO const& fbo, int x, int y);
    // Orthographic projection of a w x h target with y pointing up (0 at the bottom).
    static programs::Matrix4 ortho(int w, int h);
    // Drains every pending GL error; returns the first (GL_NO_ERROR when none).
    static GLenum drainErrors();
};

// Prints as (r, g, b, a) in failure messages.
std::ostream& operator<<(std::ostream& os, Rgba const& p);

} // namespace gltest
