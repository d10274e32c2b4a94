// Run with EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 (and
// MESA_SHADER_CACHE_DISABLE=true). One frame of the unit's home page on a
// 1024 x 100 canvas with six preview slots filled, each iteration ended by
// glFinish: the retained frame, the frame after one text changed, and the
// floor of clearing the same surface.
#include <canvas/CanvasGl.h>
#include <previews/PreviewsZephra.h>

#include <previewstest/PreviewInputs.h>

#include <gl/GlFBOBinding.h>
#include <gltest/GlTestContext.h>
#include <layout/pages/Page.h>
#include <layout/test/TestTree.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kWidth = 1024, kHeight = 100;

// The home page with six inputs, hdmi current, their slots holding 1920 x 1080
// pictures as the capture uploads them.
struct Home {
    Home() {
        char const* const inputs[] = {"dp", "hdmi", "sdi1", "sdi2", "sdi3", "sdi4"};
        for (int n = 0; n < 6; ++n) {
            std::string const base = std::string("dev.ingest.inputs.") + inputs[n] + ".";
            tree.set(base + "w", 1920);
            tree.set(base + "h", 1080);
            tree.set(base + "format", "YCbCr 4:2:2 rec709 limited 10");
            tree.set(base + "eotf", "sdr");
            tree.set(base + "valid", true);
            tree.set(base + "previewSlot", n);
            previewstest::fillSlot(
                *previews, n,
                previewstest::rgb565Texture(
                    1920, 1080, [n](int x, int y) { return static_cast<std::uint16_t>(x * 31 + y * 7 + n); }),
                "YCbCr 4:2:2 rec709 limited 10", "sdr");
        }
        tree.set("dev.ingest.inputCurrent", "hdmi");
        previewstest::bindInputs(*previews);
        // The unit has the FPGA: y up for its read-back.
        canvas = std::make_shared<CanvasGl>(std::string(ZEPHRA_SOURCE_DIR) + "/res/layouts/zephra.pages.xml",
                                            false, previews, tree.store, kWidth, kHeight, true,
                                            FRONTIS_RESOURCE_DIR, -1);
        GlFBOBinding binding(&frame);
        canvas->init();
        canvas->step();
        glFinish();
    }
    ~Home() {
        canvas.reset();
        previews->releaseGl();
    }

    // Loads GL and makes the context current before any GL object is made.
    gltest::GlTestContext& context = gltest::GlTestContext::current();
    layout::test::TestTree tree;
    std::shared_ptr<PreviewsZephra> previews =
        PreviewsZephra::create(tree.store, nullptr, "", false, false, nullptr, nullptr);
    GlFBO frame{kWidth, kHeight};
    std::shared_ptr<CanvasGl> canvas;
};

void BM_ClearFloor(benchmark::State& state) {
    Home home;
    GlFBOBinding binding(&home.frame);
    for (auto _ : state) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
}
BENCHMARK(BM_ClearFloor)->Unit(benchmark::kMicrosecond);

void BM_HomeFrame(benchmark::State& state) {
    Home home;
    GlFBOBinding binding(&home.frame);
    for (auto _ : state) {
        home.canvas->step();
        glFinish();
    }
}
BENCHMARK(BM_HomeFrame)->Unit(benchmark::kMicrosecond);

// The input's width changes, so "1920 x 1080" is laid out and rastered again;
// the page's redraw level is raised as the store's flush would raise it.
void BM_HomeFrameAfterATextChanged(benchmark::State& state) {
    Home home;
    GlFBOBinding binding(&home.frame);
    auto const page = home.canvas->navigation->current;
    int width = 1920;
    for (auto _ : state) {
        width = width == 1920 ? 1921 : 1920;
        home.tree.set("dev.ingest.inputs.hdmi.w", width);
        page->invalidate(layout::kRedrawDraw);
        home.canvas->step();
        glFinish();
    }
}
BENCHMARK(BM_HomeFrameAfterATextChanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
