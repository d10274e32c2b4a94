#include <display/GlContextEgl.h>

#include <gl/GlApi.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/errorOf.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using fpgatest::errorOf;

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel readPixel(int x = 0, int y = 0) {
    Pixel p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

// GL's first viewport of a context is its draw surface's size.
std::vector<GLint> viewport() {
    GLint v[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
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
    // Also where EGL refuses the single-buffer attribute for pixel buffers
    // (Mesa does) and the context makes them without it.
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 1024, 100}));

    std::string const cardError = "Failed to open " + tree.path("/dev/dri/card0");
    EXPECT_EQ(log.severityOf(cardError), 2) << log.text();

    // One record each of the display's own strings, in this order, at severity 4.
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    std::vector<std::string> expected;
    for (auto const& [label, name] : {std::pair<char const*, EGLint>{"EGL_VERSION: ", EGL_VERSION},
                                      {"EGL_VENDOR: ", EGL_VENDOR},
                                      {"EGL_CLIENT_APIS: ", EGL_CLIENT_APIS},
                                      {"EGL_EXTENSIONS: ", EGL_EXTENSIONS}}) {
        char const* text = eglQueryString(display, name);
        ASSERT_NE(text, nullptr) << label;
        expected.push_back(label + std::string(text));
    }
    std::vector<std::string> logged;
    for (auto const& line : log.lines())
        if (line.severity == 4)
            logged.push_back(line.text);
    EXPECT_EQ(logged, expected);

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
    // The second buffer is of the same size: its far corner was drawn too.
    for (Pixel const q : {readPixel(), readPixel(63, 7)}) {
        EXPECT_EQ(q.r, 0);
        EXPECT_EQ(q.g, 255);
    }
    context.present();
    p = readPixel(63, 7);
    EXPECT_EQ(p.r, 255) << "the first buffer is the read surface again";
    EXPECT_TRUE(context.pollEvents([](GlContextBase::Event, char, bool) { ADD_FAILURE() << "an event"; }));
}

TEST_F(GlContextEglTest, SuccessiveContextsInOneProcess) {
    // Each context, made after the last one has terminated its display, is a
    // new one: its own size, nothing of the frames before it.
    struct {
        std::int32_t width, height;
        float r, g, b;
        Pixel expected;
    } const runs[] = {{8, 8, 1, 0, 0, {255, 0, 0, 255}},
                      {24, 6, 0, 1, 0, {0, 255, 0, 255}},
                      {5, 17, 0, 0, 1, {0, 0, 255, 255}}};
    for (auto const& run : runs) {
        SCOPED_TRACE(run.width);
        GlContextEgl context(tree.root());
        std::int32_t width = run.width, height = run.height;
        ASSERT_NO_THROW(context.init(width, height));
        EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, run.width, run.height}));
        glClearColor(run.r, run.g, run.b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        context.present();
        Pixel const p = readPixel(run.width - 1, run.height - 1);
        EXPECT_EQ(p.r, run.expected.r);
        EXPECT_EQ(p.g, run.expected.g);
        EXPECT_EQ(p.b, run.expected.b);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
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

TEST_F(GlContextEglTest, AFailedPixelBufferReportsTheErrorEglLeft) {
    // EGL refuses a negative size with EGL_BAD_PARAMETER (12300); the context
    // takes the error to see whether it was the single-buffer attribute, and
    // must still report it.
    struct {
        std::int32_t width, height;
    } const sizes[] = {{-5, 100}, {1024, -5}};
    for (auto const& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        GlContextEgl context(tree.root());
        std::int32_t width = size.width, height = size.height;
        EXPECT_EQ(errorOf([&] { context.init(width, height); }), "Failed to eglCreatePbufferSurface (12300)");
    }
}

} // namespace
