/*
 * Exercises the GL wrapper objects in a test context: texture storage and uploads, texture drawing
 * with and without transposition, framebuffer objects and their scoped bindings, shader and
 * program errors, info-log text, GlException messages and glCheck reporting. Textures are stored
 * at power-of-two sizes; usedS and usedT give the fraction that holds data, and drawing shows only
 * that fraction. GlFBOBinding binds a framebuffer with its used size as the viewport and restores
 * the previous binding and viewport when it ends, so bindings nest.
 */
#include <gl/GlTexture.h>

#include <gl/GlException.h>
#include <gl/GlFBO.h>
#include <gl/GlFBOBinding.h>
#include <gl/GlProgram.h>
#include <gl/InfoLog.h>
#include <gl/glCheck.h>
#include <gl/programs/TextureBGRA.h>
#include <gltest/GlTestContext.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using gltest::GlTest;

using ::testing::HasSubstr;
using ::testing::StartsWith;

class GlObjects : public GlTest {};

// Returns the current framebuffer binding, where 0 is the default framebuffer.
GLint boundFramebuffer() {
    GLint id = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &id);
    return id;
}

std::array<GLint, 4> viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// Blue-green-red-alpha bytes whose red byte encodes (column, row), so a drawn
// pixel's red tells which texel landed there.
std::vector<std::uint8_t> labelledTexels(int w, int h) {
    std::vector<std::uint8_t> bytes;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            bytes.insert(bytes.end(), {0, 0, static_cast<std::uint8_t>(16 * col + row), 255});
    return bytes;
}

TEST(GlTextureStorage, PowerOfTwoSizes) {
    struct {
        int used;
        int storage;
    } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
    for (auto const& c : cases)
        EXPECT_EQ(GlTexture::storageSize(c.used), c.storage) << c.used;
}

TEST_F(GlObjects, StorageAndUploadRules) {
    GlTexture odd(GL_RGB, 1000, 100, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(odd.allocWidth, 1024);
    EXPECT_EQ(odd.allocHeight, 128);
    // usedS is the used width over the allocated width: 1000 / 1024 here.
    EXPECT_FLOAT_EQ(odd.usedS(), 1000.0f / 1024);
    EXPECT_FLOAT_EQ(odd.usedT(), 100.0f / 128);

    std::vector<std::uint8_t> pixels(512 * 256 * 4, 7);
    GlTexture even(GL_RGBA, 512, 256, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(even.allocWidth, 512);
    EXPECT_EQ(even.allocHeight, 256);
    EXPECT_FLOAT_EQ(even.usedS(), 1);

    // upload returns true when it copies pixels or changes storage. The same size with null data
    // does nothing. Pixels given at the same size still upload. A height of 20 shrinks storage
    // from 256 to 32 rows, while 300 still fits the 512 columns.
    EXPECT_FALSE(even.upload(512, 256, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
    EXPECT_TRUE(even.upload(512, 256, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data()));
    EXPECT_TRUE(even.upload(300, 20, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
    EXPECT_EQ(even.width, 300);
    EXPECT_EQ(even.allocWidth, 512);
    EXPECT_EQ(even.allocHeight, 32);
    EXPECT_FALSE(even.upload(300, 20, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
}

TEST_F(GlObjects, EmptyTextureHasNoCoordinatesAndDrawsCleanly) {
    GlTexture empty(GL_RGBA, 0, 4, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(empty.allocWidth, 0);
    EXPECT_EQ(empty.allocHeight, 4);
    // A zero width gives zero fractions instead of dividing by the zero storage size.
    EXPECT_EQ(empty.usedS(), 0);
    GlTexture none(GL_RGBA, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_EQ(none.usedS(), 0);
    EXPECT_EQ(none.usedT(), 0);
    // With both sizes zero, usedT would be 0 / 0, so this checks it is not NaN.
    EXPECT_FALSE(std::isnan(none.usedT()));

    GlFBO target(4, 4);
    programs::TextureBGRA program(ortho(4, 4));
    GlFBOBinding binding(&target);
    none.draw(program, {0, 0, 4, 4}, false);
    // Drawing a texture with no storage must leave no GL error queued.
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlObjects, DrawMapsTexelsWithAndWithoutTranspose) {
    // 3 x 2 texels in 4 x 2 storage: the unused column must never be shown.
    auto texels = labelledTexels(3, 2);
    GlTexture texture(GL_RGBA, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // ASSERT stops the test here, since the checks below rely on the unused fourth column.
    ASSERT_EQ(texture.allocWidth, 4);

    GlFBO plain(3, 2);
    {
        programs::TextureBGRA program(ortho(3, 2));
        GlFBOBinding binding(&plain);
        texture.draw(program, {0, 0, 3, 2}, false);
    }
    // First texture row along the edge at y (the bottom with this projection).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(plain, x, y).r, 16 * x + y) << x << "," << y;

    GlFBO turned(2, 3);
    {
        programs::TextureBGRA program(ortho(2, 3));
        GlFBOBinding binding(&turned);
        // true swaps the texture axes, so the target is 2 x 3 and each texel still lands on
        // exactly one pixel.
        texture.draw(program, {0, 0, 2, 3}, true);
    }
    // s runs along y and t along x: pixel (x, y) shows texel (column y, row x).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(pixelAt(turned, x, y).r, 16 * y + x) << x << "," << y;
}

TEST_F(GlObjects, FboCreationKeepsTheBoundFramebuffer) {
    GlFBO outer(8, 8);
    GlFBOBinding binding(&outer);
    // Creating inner while outer is bound must leave outer bound afterwards.
    auto inner = std::make_shared<GlFBO>(4, 4);
    EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(outer.framebuffer));
    EXPECT_NE(inner->framebuffer, 0u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Resizing keeps the attachment: reallocated storage is still drawable.
    EXPECT_TRUE(inner->upload(100, 50, GL_RGB, GL_UNSIGNED_BYTE, nullptr));
    GlFBOBinding innerBinding(inner.get());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

TEST_F(GlObjects, BindingsRestoreFramebufferAndViewport) {
    GlFBO a(100, 50); // storage 128 x 64: the viewport is the used size
    GlFBO b(3, 5);
    glViewport(1, 2, 3, 4);
    std::array<GLint, 4> const before = {1, 2, 3, 4};
    {
        // A null binding is inactive and changes neither the framebuffer nor the viewport.
        GlFBOBinding none(nullptr);
        EXPECT_FALSE(none.active);
        EXPECT_EQ(boundFramebuffer(), 0);
        EXPECT_EQ(viewport(), before);
    }
    EXPECT_EQ(viewport(), before);
    {
        GlFBOBinding outer(&a);
        EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(a.framebuffer));
        EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 100, 50}));
        {
            // Each nested binding sets the viewport to its target's used size, and on exit the
            // outer binding's framebuffer and viewport are back in force.
            GlFBOBinding inner(&b);
            EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(b.framebuffer));
            EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 3, 5}));
        }
        EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(a.framebuffer));
        EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 100, 50}));
    }
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(viewport(), before);
}

// Minimal vertex shader shared by the link checks.
char const* const kVertex = "attribute vec4 attrPosition;\n"
                            "void main() { gl_Position = attrPosition; }\n";

TEST_F(GlObjects, ShaderAndProgramFailures) {
    try {
        GlShader bad("void main() { this is not glsl; }\n", GL_FRAGMENT_SHADER);
        FAIL() << "compiled";
    } catch (GlException const&) {
        // A compile failure must be a plain runtime_error, not a GlException, and must carry a
        // non-empty log after the header.
        FAIL() << "wrong exception type";
    } catch (std::runtime_error const& e) {
        EXPECT_THAT(e.what(), StartsWith("Error compiling shader:\n"));
        EXPECT_GT(std::string(e.what()).size(), std::string("Error compiling shader:\n").size());
    }

    // The fragment shader reads a varying that the vertex shader never declares.
    char const* fragment = "precision mediump float;\n"
                           "varying vec4 vMissing;\n"
                           "void main() { gl_FragColor = vMissing; }\n";
    EXPECT_THROW(
        try { GlProgram program(kVertex, fragment); } catch (std::runtime_error const& e) {
            // The inner catch checks the message and rethrows so that EXPECT_THROW still sees the
            // exception type.
            EXPECT_THAT(e.what(), StartsWith("Error linking program:\n"));
            throw;
        },
        std::runtime_error);

    // A failed shader in a program stops before the program is made.
    EXPECT_THROW(GlProgram(kVertex, "nonsense"), std::runtime_error);

    try {
        // 0x1234 is not a shader type, so glCreateShader itself fails, and the exception reports
        // GL_INVALID_ENUM, which is 1280.
        GlShader bad("", 0x1234);
        FAIL() << "created";
    } catch (GlException const& e) {
        EXPECT_STREQ(e.what(), "Failed to glCreateShader (1280)");
    }
    // The queue is empty afterwards because reading the error for the message also clears it.
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
}

// withInfoLog adds ':' and a newline and then the log only when the reported length is above 1,
// since that length counts the terminating NUL: "0:1: x" is 6 characters, reported as 7.
TEST(GlInfoLog, AppendedOnlyWhenLongerThanItsNul) {
    struct {
        GLint length;
        char const* log;
        char const* message;
    } const cases[] = {
        {0, "", "Error compiling shader"},
        {1, "", "Error compiling shader"},
        {7, "0:1: x", "Error compiling shader:\n0:1: x"}, // the length counts the NUL
    };
    for (auto const& c : cases) {
        auto getIv = [&](GLuint, GLenum which, GLint* out) {
            EXPECT_EQ(which, static_cast<GLenum>(GL_INFO_LOG_LENGTH));
            *out = c.length;
        };
        auto getLog = [&](GLuint, GLsizei size, GLsizei* written, GLchar* buffer) {
            std::string text(c.log);
            *written = static_cast<GLsizei>(std::min<std::size_t>(text.size(), size - 1));
            std::copy_n(text.c_str(), *written + 1, buffer);
        };
        EXPECT_EQ(withInfoLog("Error compiling shader", 7, getIv, getLog), c.message);
    }
}

TEST_F(GlObjects, ExceptionReportsThePendingErrorOrZero) {
    // With no error pending the code is 0. A negative viewport size queues GL_INVALID_VALUE, 1281,
    // which the next exception reads and clears.
    EXPECT_STREQ(GlException("Failed to glGenFramebuffers").what(), "Failed to glGenFramebuffers (0)");
    glViewport(0, 0, -1, -1);
    EXPECT_STREQ(GlException("x").what(), "x (1281)");
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlObjects, CheckPrintsOneQueuedError) {
    testing::internal::CaptureStderr();
    glCheck("quiet.cpp", 1);
    glEnable(0x1234);
    glCheck("gl/Thing.cpp", 42);
    glCheck("gl/Thing.cpp", 43);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GL error 1280 @ gl/Thing.cpp:42\n");
}

} // namespace
