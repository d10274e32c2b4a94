// The cost of one frame of the display at the LCD's size (1024 x 100) on the
// off-screen path: a fixed scene is drawn, presented, read back as RGB565 and
// handed to the LCD buffer, with an FPGA that always offers a page. The floor
// is a clear and glFinish on the same context in the same run; "ratio" is the
// frame's time over the floor's. Runs on Mesa's off-screen display and its
// software renderer (EGL_PLATFORM=surfaceless and LIBGL_ALWAYS_SOFTWARE=1 are
// set when the environment leaves them unset), under a temporary root: no
// device is opened.
#include <display/DisplayZephra.h>
#include <gl/GlApi.h>
#include <gl/GlLoader.h>
#include <gl/GlTexture.h>
#include <gl/programs/TextureBGRA.h>

#include <fpgatest/FakeSystemTree.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1024, kHeight = 100;

// The root of a unit with its register block and LCD buffer, the page-valid
// bit set for good, and the display over it.
struct Unit {
    Unit() {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        loadGlLibraries();
        std::uint64_t const registersAt = tree.addUioDevice();
        tree.addUdmabuf("udmabuf_lcd", 0x200000);
        std::uint32_t const pageValidAndEnables = 1u << 5 | 1u << 2 | 1u << 1;
        tree.writeBytes("/dev/uio0", registersAt + 0x158,
                        std::string(reinterpret_cast<char const*>(&pageValidAndEnables), 4));
        registers = std::make_unique<FpgaRegisters>("80000000.shm", tree.root());
        display = std::make_unique<DisplayZephra>(registers.get(), "udmabuf_lcd", false, tree.root());
    }

    fpgatest::FakeSystemTree tree;
    std::unique_ptr<FpgaRegisters> registers;
    std::unique_ptr<DisplayZephra> display;
};

// A background and a full-width picture, as the canvas draws a page.
class Scene {
public:
    // Drawn in clip coordinates: the identity projection.
    Scene() : program_({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}) {
        std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint32_t(i * 2654435761u);
        texture_ =
            std::make_unique<GlTexture>(GL_RGBA, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    void draw() const {
        glClearColor(0.2f, 0.1f, 0.05f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        texture_->draw(program_, {-1, -1, 2, 2}, false);
    }

private:
    programs::TextureBGRA program_;
    std::unique_ptr<GlTexture> texture_;
};

double clearFinishSeconds(int rounds) {
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_PresentFrame(benchmark::State& state) {
    Unit unit;
    Scene scene;
    scene.draw();
    unit.display->present(); // the first present reads nothing back
    double const floor = clearFinishSeconds(500);

    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene.draw();
        unit.display->present();
    }
    double const frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         double(state.iterations());
    state.counters["floor_us"] = floor * 1e6;
    state.counters["frame_us"] = frame * 1e6;
    state.counters["ratio"] = frame / floor;
}

void BM_ClearFinish(benchmark::State& state) {
    Unit unit;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
}

} // namespace

BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearFinish)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
