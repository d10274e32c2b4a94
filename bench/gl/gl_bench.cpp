// Run with EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 (and
// MESA_SHADER_CACHE_DISABLE=true). Every iteration ends with glFinish, so the
// figures are the renderer's drawing time.
#include <gl/GlFBOBinding.h>
#include <gl/GlTexture.h>
#include <gl/programs/ColorSpace.h>
#include <gl/programs/Eotf.h>
#include <gl/programs/Lanczos.h>
#include <gl/programs/TextureBGRA.h>
#include <gltest/GlTestContext.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Source frame size, matching the preview texture and the Lanczos inputs.
constexpr int kSrcW = 1920, kSrcH = 1080;

// Maps pixel coordinates 0..w and 0..h onto clip space −1..1, with translation in elements 12 and
// 13 as in a column-major matrix; for w = 1024, x = 0 gives −1 and x = 1024 gives 2·1024/1024 − 1
// = 1.
programs::Matrix4 ortho(int w, int h) {
    programs::Matrix4 m{};
    m[0] = 2.0f / w;
    m[5] = 2.0f / h;
    m[10] = -1;
    m[12] = -1;
    m[13] = -1;
    m[15] = 1;
    return m;
}

// A 1920 x 1080 RGB565 preview as the capture uploads it.
std::shared_ptr<GlTexture> makePreview() {
    // Makes the test GL context current before any GL object is created.
    gltest::GlTestContext::current();
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kSrcW) * kSrcH);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    return std::make_shared<GlTexture>(GL_RGB, kSrcW, kSrcH, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels.data());
}

void plainCopy(benchmark::State& state, int w, int h) {
    auto preview = makePreview();
    GlFBO target(w, h);
    programs::TextureBGRA program(ortho(w, h));
    for (auto _ : state) {
        // The binding is scoped to one iteration; glFinish runs while the target is still bound.
        GlFBOBinding binding(&target);
        preview->draw(program, {0, 0, float(w), float(h)}, false);
        glFinish();
    }
}

void BM_PlainCopy1024x768(benchmark::State& state) {
    plainCopy(state, 1024, 768);
}

void BM_PlainCopy480x270(benchmark::State& state) {
    plainCopy(state, 480, 270);
}

// Colour-space pass into the transfer-function frame buffer, then the
// lookup-table pass into the target, as the preview drawable draws an HDR input.
void BM_ColourAndTransferPasses(benchmark::State& state) {
    auto preview = makePreview();
    int const w = 1024, h = 768;
    GlFBO target(w, h);
    GlFBO eotfFbo(w, h);
    programs::ColorSpace colour(ortho(w, h));
    // Conversion uniforms are set once, outside the timed loop.
    GLfloat const m[9] = {1, 0, 1.5748f, 1, -0.187324f, -0.468124f, 1, 1.8556f, 0};
    glUniformMatrix3fv(colour.unifConvMul, 1, GL_FALSE, m);
    glUniform3f(colour.unifConvSub, 0, 0.5f, 0.5f);
    programs::Eotf eotf(ortho(w, h));
    for (auto _ : state) {
        {
            GlFBOBinding binding(&eotfFbo);
            preview->draw(colour, {0, 0, float(w), float(h)}, false);
        }
        GlFBOBinding binding(&target);
        eotfFbo.draw(eotf, {0, 0, float(w), float(h)}, false);
        glFinish();
    }
}

// The preview scaler's two passes, 1920 x 1080 to 480 x 270.
void BM_LanczosTwoPass480x270(benchmark::State& state) {
    auto preview = makePreview();
    int const w = 480, h = 270;
    // The first pass's buffer is 1080 wide and 480 high; scaler1 takes 1920 to 480 and scaler2
    // takes 1080 to 270 into the 480 × 270 target.
    GlFBO pass1(kSrcH, w);
    GlFBO pass2(w, h);
    auto scaler1 = programs::Lanczos::create(ortho(kSrcH, w), kSrcW, w, preview->allocWidth, 3, 21);
    auto scaler2 = programs::Lanczos::create(ortho(w, h), kSrcH, h, pass1.allocWidth, 3, 21);
    // Both inputs of the scaler passes get nearest filtering, so each sample reads one texel
    // without hardware interpolation.
    for (GlTexture const* t :
         {static_cast<GlTexture const*>(preview.get()), static_cast<GlTexture const*>(&pass1)}) {
        glBindTexture(GL_TEXTURE_2D, t->id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    for (auto _ : state) {
        {
            GlFBOBinding binding(&pass1);
            preview->draw(*scaler1, {0, 0, float(kSrcH), float(w)}, true);
        }
        GlFBOBinding binding(&pass2);
        pass1.draw(*scaler2, {0, 0, float(w), float(h)}, true);
        glFinish();
    }
}

} // namespace

// Results are reported in this registration order, not in definition order.
BENCHMARK(BM_PlainCopy1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourAndTransferPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy480x270)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosTwoPass480x270)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
