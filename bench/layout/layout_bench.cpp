// Cost of drawing one page of 200 drawables (placeholder texts, rects and a
// loop over 50 list entries with a condition each) onto the recording canvas,
// per frame, without and with a rebind (level 2). "vs_snprintf" is the frame
// time over the time snprintf takes to format the same texts, measured in the
// same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>

#include <layout/drawables/DrawableCollectionConditional.h>
#include <layout/drawables/DrawableCollectionLoop.h>
#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableText.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <layout/test/RecordingCanvas.h>

namespace {

using Clock = std::chrono::steady_clock;

// 100 texts, 99 rects and one loop make up the page's 200 drawables.
constexpr int kTexts = 100;
constexpr int kRects = 99;
constexpr int kEntries = 50;

struct Setup {
    std::shared_ptr<PropertyStore> store = std::make_shared<PropertyStore>();
    std::shared_ptr<layout::Engine> engine;
    std::shared_ptr<layout::Page> page;

    Setup() {
        // Starts a one-thread pool only if none is running, so both benchmarks share it.
        if (!ThreadPool::running())
            ThreadPool::start_(1);
        store->start();
        engine = std::make_shared<layout::Engine>(store);
        // Walks the name path from the root, creating each missing node with empty data, and
        // assigns the value only at the leaf.
        auto set = [&](std::vector<std::string> const& names, IntrusivePtr<PropertyDataBase> value) {
            IntrusivePtr<Property> node = store->root;
            for (auto const& name : names)
                node = node->getOrCreateChild(name, IntrusivePtr<PropertyDataBase>());
            node->assign(value, ChangeOrigin::program);
        };
        set({"bench", "name"}, makePropertyData(std::string("input")));
        set({"bench", "value"}, makePropertyData(1234.5678));
        // Entries e0 to e49; only even indices have on = true, so 25 pass the condition, matching
        // the kEntries / 2 in the baseline.
        for (int i = 0; i < kEntries; ++i) {
            auto const key = "e" + std::to_string(i);
            set({"bench", "list", key, "name"}, makePropertyData("entry " + std::to_string(i)));
            set({"bench", "list", key, "on"}, makePropertyData(i % 2 == 0));
        }

        // Every text's template needs two property lookups, one of them with an 8.2 number format.
        page = std::make_shared<layout::Page>(engine, "bench", "");
        for (int i = 0; i < kTexts; ++i)
            page->drawables.add(std::make_unique<layout::DrawableText>(
                page, "Item {{bench.name}} value {{bench.value|8.2}}", "", -1));
        for (int i = 0; i < kRects; ++i)
            page->drawables.add(std::make_unique<layout::DrawableRect>(10, 10, 0xFF00FF00u, 0u, 0, 0.f, 0));
        layout::DrawableCollection body;
        body.add(std::make_unique<layout::DrawableText>(page, "{{entry.name}}", "", -1));
        layout::DrawableCollection templ;
        // Each loop iteration binds a list child as entry, and the conditional draws its name text
        // only when entry.on holds.
        templ.add(std::make_unique<layout::DrawableCollectionConditional>(page, "entry.on", std::move(body),
                                                                          "", false));
        page->drawables.add(std::make_unique<layout::DrawableCollectionLoop>(
            page, "bench.list", std::move(templ), "entry", "", ""));
        std::vector<std::shared_ptr<layout::Page>> pages{page};
        // The page is installed in the engine before its redraw level is set.
        engine->swapPages(pages);
        page->redrawLevel = layout::kRedrawObserve;
    }
};

// Nanoseconds snprintf needs for the texts the page draws (100 plus 25 shown entries).
double snprintfBaseline() {
    // 128 bytes hold the longest text formatted here.
    char buffer[128];
    int const rounds = 2000;
    auto const start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kTexts; ++i) {
            // %8.2f mirrors the |8.2 format in the page's text template.
            std::snprintf(buffer, sizeof buffer, "Item %s value %8.2f", "input", 1234.5678);
            benchmark::DoNotOptimize(buffer);
        }
        for (int i = 0; i < kEntries / 2; ++i) {
            std::snprintf(buffer, sizeof buffer, "%s %d", "entry", i);
            benchmark::DoNotOptimize(buffer);
        }
    }
    // Dividing by rounds gives the cost of one frame's worth of formatting.
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

void drawFrames(benchmark::State& state, bool rebind) {
    Setup setup;
    layout::test::RecordingCanvas canvas;
    canvas.calls.reserve(512);
    // The baseline runs before start, so it stays outside the frame timing.
    double const baseline = snprintfBaseline();
    auto const start = Clock::now();
    // The loop is timed with the file's own clock, so perFrame includes the invalidate call in the
    // rebind case.
    for (auto _ : state) {
        if (rebind)
            setup.page->invalidate(layout::kRedrawObserve);
        // Clearing keeps the reserved capacity, so recording does not reallocate during timing.
        canvas.calls.clear();
        canvas.drawFrame(setup.page, nullptr);
        benchmark::DoNotOptimize(canvas.calls.data());
    }
    double const perFrame = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                            static_cast<double>(state.iterations());
    state.counters["snprintf_ns"] = baseline;
    state.counters["vs_snprintf"] = perFrame / baseline;
    // The size after the last frame gives the calls recorded in one frame.
    state.counters["calls"] = static_cast<double>(canvas.calls.size());
}

void BM_DrawPage(benchmark::State& state) {
    drawFrames(state, false);
}
void BM_DrawPageRebind(benchmark::State& state) {
    drawFrames(state, true);
}
BENCHMARK(BM_DrawPage);
BENCHMARK(BM_DrawPageRebind);

} // namespace

BENCHMARK_MAIN();
