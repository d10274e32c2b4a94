// Run with EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 (and
// MESA_SHADER_CACHE_DISABLE=true).
//
// BM_CaptureCycle: seven frames of the capture over a stand-in FPGA that
// completes every request, each collecting one slot of 4096 x 3072 pixels
// (the largest image a slot region holds): tile reads, decimation (none) and
// the texture upload, ended by glFinish. BM_Snapshot: one JPEG snapshot of a
// 1920 x 1080 input (800 x 450): the frame that draws it off screen, the frame
// that reads it back, and its encoding on the pool, each frame's ordinary
// work taken off; the first snapshot, which makes the GL objects, is not
// counted. Each reports the time of memcpy over the same bytes in the
// same run and the ratio of the two.
#include <previews/PreviewsZephra.h>

#include <previewstest/FakePreviewFpga.h>

#include <diagnostics/UsecTimer.h>
#include <gltest/GlTestContext.h>
#include <images/Jpeg.h>
#include <layout/test/TestTree.h>
#include <properties/ThreadPool.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using previewstest::FakePreviewFpga;

constexpr int kSlotW = 4096, kSlotH = 3072;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Copies bytes from one buffer to another `rounds` times; seconds per round.
double memcpySeconds(void const* from, std::size_t bytes, int rounds) {
    std::vector<unsigned char> to(bytes);
    auto const start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from, bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return seconds(Clock::now() - start) / rounds;
}

void setInput(layout::test::TestTree& tree, std::string const& name, int slot, int w, int h) {
    std::string const base = "dev.ingest.inputs." + name + ".";
    tree.set(base + "w", w);
    tree.set(base + "h", h);
    tree.set(base + "format", std::string("RGB rec709 full 8bpc"));
    tree.set(base + "eotf", std::string("sdr"));
    tree.set(base + "previewSlot", slot);
    tree.set(base + "valid", true);
}

void BM_CaptureCycle(benchmark::State& state) {
    gltest::GlTestContext::current();
    layout::test::TestTree tree;
    FakePreviewFpga fpga;
    for (int s = 0; s < PreviewsZephra::SLOTS; ++s) {
        setInput(tree, "in" + std::to_string(s), s, kSlotW, kSlotH);
        fpga.writeImage(s, kSlotW, kSlotH, [s](int x, int y) { return std::uint16_t(x * 3 + y * 7 + s); });
    }
    auto previews = PreviewsZephra::create(tree.store, fpga.registers(), FakePreviewFpga::kBufferName, false,
                                           false, nullptr, nullptr, fpga.root());
    auto const cycle = [&] {
        for (int s = 0; s < PreviewsZephra::SLOTS; ++s) {
            fpga.complete();
            previews->update(nullptr, nullptr);
        }
        glFinish();
        fpga.clearAccesses();
    };
    previews->update(nullptr, nullptr); // the first request
    cycle();                            // every texture made once

    auto const start = Clock::now();
    for (auto _ : state)
        cycle();
    double const perCycle = seconds(Clock::now() - start) / double(state.iterations());

    // The same bytes: seven slots' images.
    std::size_t const bytes = std::size_t(PreviewsZephra::SLOTS) * kSlotW * kSlotH * 2;
    std::vector<unsigned char> source(bytes, 1);
    double const copy = memcpySeconds(source.data(), bytes, 5);
    state.counters["cycle_ms"] = perCycle * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio"] = perCycle / copy;
    previews->releaseGl();
}

void BM_Snapshot(benchmark::State& state) {
    gltest::GlTestContext::current();
    ThreadPool::start_(1);
    layout::test::TestTree tree;
    tree.store->start();
    setInput(tree, "hdmi", 2, 1920, 1080);
    tree.set("dev.ingest.inputCurrent", std::string("hdmi"));
    auto makeJpeg = std::make_shared<UsecTimer>("makeJpeg");
    auto readJpeg = std::make_shared<UsecTimer>("readJpeg");
    auto previews = PreviewsZephra::create(tree.store, nullptr, "", true, false, makeJpeg, readJpeg);
    std::atomic<int> pictures{0};
    previews->jpegSink = [&pictures](std::string const&, std::shared_ptr<Jpeg> const&) { ++pictures; };

    // An ordinary frame without JPEG work: it reads slot 2 (a test pattern).
    auto const frame = [&] {
        auto const start = Clock::now();
        previews->update(nullptr, nullptr);
        glFinish();
        return seconds(Clock::now() - start);
    };
    std::vector<double> plain;
    for (int i = 0; i < 50; ++i)
        plain.push_back(frame());
    std::sort(plain.begin(), plain.end());
    double const ordinary = plain[plain.size() / 2];

    // Frames until one reads a snapshot back, then the wait for its encoding:
    // the drawing frame's, the reading frame's and the encoding's seconds.
    struct SnapshotSeconds {
        double draw, readBack, encode;
    };
    auto const snapshot = [&] {
        int const before = pictures.load();
        std::int64_t const readsBefore = readJpeg->count.load();
        std::int64_t const encodedUs = makeJpeg->totalUs.load();
        double drawn = 0, readBack = 0;
        while (readJpeg->count.load() == readsBefore) {
            double const t = frame();
            // The last frame before the read-back drew the picture.
            (readJpeg->count.load() == readsBefore ? drawn : readBack) = t;
        }
        while (pictures.load() == before || makeJpeg->totalUs.load() == encodedUs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return SnapshotSeconds{std::max(drawn - ordinary, 0.0), std::max(readBack - ordinary, 0.0),
                               double(makeJpeg->totalUs.load() - encodedUs) * 1e-6};
    };
    snapshot(); // the frame buffer, program and drawable are made once, at the first

    double total = 0, drawing = 0, reading = 0, encoding = 0;
    int snapshots = 0;
    for (auto _ : state) {
        SnapshotSeconds const spent = snapshot();
        double const seconds = spent.draw + spent.readBack + spent.encode;
        state.SetIterationTime(seconds);
        drawing += spent.draw;
        reading += spent.readBack;
        encoding += spent.encode;
        total += seconds;
        ++snapshots;
    }
    std::size_t const bytes = std::size_t(800) * 450 * 4;
    std::vector<unsigned char> source(bytes, 1);
    double const copy = memcpySeconds(source.data(), bytes, 200);
    state.counters["snapshot_ms"] = total / snapshots * 1e3;
    state.counters["draw_ms"] = drawing / snapshots * 1e3;
    state.counters["readback_ms"] = reading / snapshots * 1e3;
    state.counters["encode_ms"] = encoding / snapshots * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio"] = total / snapshots / copy;
    previews->waitJpeg();
    previews->releaseGl();
    previews.reset();
    ThreadPool::stop();
}

} // namespace

BENCHMARK(BM_CaptureCycle)->Unit(benchmark::kMillisecond);
// Snapshots come once a second: a few are enough.
BENCHMARK(BM_Snapshot)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
