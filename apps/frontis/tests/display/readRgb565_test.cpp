#include <display/readRgb565.h>

#include <display/GlContextEgl.h>

#include <gl/GlApi.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A frame buffer of the given colour format, bound while it lives.
class FrameBuffer {
public:
    FrameBuffer(GLenum format, int width, int height) {
        glGenRenderbuffers(1, &renderbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
        glViewport(0, 0, width, height);
    }
    ~FrameBuffer() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &renderbuffer_);
    }
    bool complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }

private:
    GLuint renderbuffer_ = 0, framebuffer_ = 0;
};

void fill(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

std::uint16_t wordAt(std::vector<std::uint8_t> const& bytes, std::size_t index) {
    std::uint16_t w;
    std::memcpy(&w, &bytes[index * 2], 2);
    return w;
}

// GL_RGBA8 (GL_RGBA8_OES in GL ES 2.0 extension headers).
constexpr GLenum rgba8 = 0x8058;

// The program's context, off screen, current for the suite.
class ReadBackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        loadGlLibraries();
        tree = std::make_unique<fpgatest::FakeSystemTree>();
        context = std::make_unique<GlContextEgl>(tree->root());
        std::int32_t width = 16, height = 16;
        context->init(width, height);
    }
    static void TearDownTestSuite() {
        context.reset();
        tree.reset();
    }

    static inline std::unique_ptr<fpgatest::FakeSystemTree> tree;
    static inline std::unique_ptr<GlContextEgl> context;
};

class ReadRgb565Test : public ReadBackTest, public ::testing::WithParamInterface<GLenum> {};

// An odd width, so that rows of 2-byte pixels are not a multiple of 4 bytes:
// at GL's default pack alignment the rows would be padded and the last one
// would run past the frame.
TEST_P(ReadRgb565Test, KnownColoursRowsPackedBottomRowFirst) {
    int const width = 7, height = 3;
    FrameBuffer target(GetParam(), width, height);
    ASSERT_TRUE(target.complete());
    fill(0, 0, width, height, 255, 255, 255);
    fill(0, 0, width, 1, 255, 255, 0); // GL's row 0
    struct {
        std::uint8_t r, g, b;
        std::uint16_t rgb565;
    } const colours[] = {{255, 0, 0, 0xF800}, {0, 255, 0, 0x07E0},     {0, 0, 255, 0x001F},
                         {0, 0, 0, 0x0000},   {128, 128, 128, 0x8410}, {255, 128, 0, 0xFC00},
                         {8, 4, 8, 0x0821}};
    for (int x = 0; x < width; ++x)
        fill(x, 1, 1, 2, colours[x].r, colours[x].g, colours[x].b);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);

    std::size_t const frameBytes = width * height * 2;
    std::vector<std::uint8_t> bytes(frameBytes + 16, 0xAB);
    std::vector<std::uint8_t> staging;
    EXPECT_EQ(readRgb565(width, height, bytes.data(), staging), GLenum(GL_NO_ERROR));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    for (int x = 0; x < width; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(wordAt(bytes, std::size_t(x)), 0xFFE0);
        EXPECT_EQ(wordAt(bytes, std::size_t(width + x)), colours[x].rgb565);
        EXPECT_EQ(wordAt(bytes, std::size_t(2 * width + x)), colours[x].rgb565);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + frameBytes, bytes.end()),
              std::vector<std::uint8_t>(16, 0xAB));
    GLint alignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
}

// GL_RGB565 is read as RGB565 by GL itself; 8-bit colour is read as RGBA
// bytes and packed here.
INSTANTIATE_TEST_SUITE_P(Formats, ReadRgb565Test, ::testing::Values(GLenum(GL_RGB565), rgba8),
                         [](auto const& info) { return info.param == GL_RGB565 ? "Rgb565" : "Rgba8"; });

TEST_F(ReadBackTest, UsesGlsOwnFormatOnlyWhereOffered) {
    GLint format = 0, type = 0;
    {
        FrameBuffer target(GL_RGB565, 4, 4);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
        EXPECT_EQ(format, GL_RGB);
        EXPECT_EQ(type, GL_UNSIGNED_SHORT_5_6_5);
    }
    // The context's own 8-bit surface: a direct RGB565 read fails here.
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    EXPECT_NE(type, GL_UNSIGNED_SHORT_5_6_5);
    std::uint16_t word = 0;
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, &word);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
}

TEST_F(ReadBackTest, ARefusedReadLeavesTheTargetAsItWas) {
    int const width = 4, height = 3;
    // Staging still holds an earlier frame; the target, the LCD's page, other bytes.
    std::vector<std::uint8_t> staging(width * height * 4, 0x7F);
    std::vector<std::uint8_t> bytes(width * height * 2, 0xAB);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // A frame buffer without attachments cannot be read from.
    GLuint empty = 0;
    glGenFramebuffers(1, &empty);
    glBindFramebuffer(GL_FRAMEBUFFER, empty);
    GLenum const error = readRgb565(width, height, bytes.data(), staging);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &empty);

    EXPECT_NE(error, GLenum(GL_NO_ERROR));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "the error is the caller's to report";
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(width * height * 2, 0xAB));
    GLint alignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
}

} // namespace
