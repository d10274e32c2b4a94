#include <display/GlContextEgl.h>

#include <gl/GlApi.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <zarn/logger/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel readPixel() {
    Pixel p{};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

class GlContextEglTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadGlLibraries(); }

    // No card below the root: the GBM platform that Mesa offers is tried and
    // given up for the pixel buffers.
    fpgatest::FakeSystemTree tree;
};

TEST_F(GlContextEglTest, FallsBackToPixelBuffersOfTheWantedSize) {
    zarn::test::LogCapture log(5);
    GlContextEgl context(tree.root());
    std::int32_t width = 1024, height = 100;
    context.init(width, height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 100);

    std::string const cardError = "Failed to open " + tree.path("/dev/dri/card0");
    EXPECT_EQ(log.severityOf(cardError), 2) << log.text();
    EXPECT_EQ(log.severityOf("EGL_VERSION: 1.5"), 4) << log.text();
    EXPECT_EQ(log.severityOf("EGL_VENDOR: Mesa Project"), 4) << log.text();

    // Exactly 8-bit colour, though Mesa lists 10-bit configs first.
    GLint bits[3] = {0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    EXPECT_EQ(bits[0], 8);
    EXPECT_EQ(bits[1], 8);
    EXPECT_EQ(bits[2], 8);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlContextEglTest, MesaRefusesTheSingleBufferAttributeForPixelBuffers) {
    // Why the context retries without EGL_RENDER_BUFFER: this is the case it
    // meets here.
    GlContextEgl context(tree.root());
    std::int32_t width = 16, height = 16;
    context.init(width, height);
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint const attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    ASSERT_TRUE(eglChooseConfig(display, attributes, &config, 1, &count));
    ASSERT_EQ(count, 1);
    EGLint const singleBuffered[] = {EGL_WIDTH,         4,       EGL_HEIGHT, 4, EGL_RENDER_BUFFER,
                                     EGL_SINGLE_BUFFER, EGL_NONE};
    EXPECT_EQ(eglCreatePbufferSurface(display, config, singleBuffered), EGL_NO_SURFACE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
}

TEST_F(GlContextEglTest, PresentMakesTheFrameJustDrawnTheReadSurface) {
    GlContextEgl context(tree.root());
    std::int32_t width = 64, height = 8;
    context.init(width, height);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context.present();
    // Drawing goes to the other buffer; reading still sees the finished frame.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Pixel p = readPixel();
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    context.present();
    p = readPixel();
    EXPECT_EQ(p.r, 0);
    EXPECT_EQ(p.g, 255);
    context.present();
    p = readPixel();
    EXPECT_EQ(p.r, 255) << "the first buffer is the read surface again";
    EXPECT_TRUE(context.pollEvents([](GlContextBase::Event, char, bool) { ADD_FAILURE() << "an event"; }));
}

TEST_F(GlContextEglTest, SuccessiveContextsInOneProcess) {
    for (int i = 0; i < 2; ++i) {
        GlContextEgl context(tree.root());
        std::int32_t width = 8, height = 8;
        context.init(width, height);
        context.present();
    }
}

TEST_F(GlContextEglTest, ExceptionCarriesTheEglError) {
    eglGetError();
    EXPECT_STREQ(GlContextEgl::Exception("Failed to eglInitialize").what(),
                 "Failed to eglInitialize (12288)");
    EXPECT_EQ(eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr), EGL_FALSE);
    EXPECT_STREQ(GlContextEgl::Exception("Failed to eglInitialize").what(),
                 "Failed to eglInitialize (12296)");
}

} // namespace
