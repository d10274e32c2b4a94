// Layout reading cost against the bare XML parse, and one rotary step with its redraw.
#include <layout/core/CanvasBase.h>
#include <layout/menu/Navigation.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <layout/test/TestTree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace {

// A layout of about 2 MB: styles, 500 pages of drawables, every fifth with a menu.
std::string generatedLayout() {
    // 200 style pairs, then 500 pages, each with a rect, a with block, a for loop with if and
    // else, and 36 texts; pages with p % 5 == 0 (100 of them) add a menu of 8 conditional items.
    std::ostringstream xml;
    xml << "<pages>\n<styles>\n";
    for (int i = 0; i < 200; ++i)
        xml << "  <style name=\"colour" << i << "\">#" << std::hex << (0x100000 + i * 997) % 0xffffff
            << std::dec << "</style>\n  <style name=\"size" << i << "\">" << 10 + i % 40 << "</style>\n";
    xml << "</styles>\n";
    for (int p = 0; p < 500; ++p) {
        // Each page names the next as its successor, and page499 wraps back to page0.
        xml << "<page name=\"page" << p << "\" next=\"page" << (p + 1) % 500 << "\">\n"
            << "  <rect x=\"0\" y=\"0\" w=\"1024\" h=\"100\" fill=\"@colour" << p % 200 << "\"/>\n"
            << "  <with in=\"dev.ingest.inputs\" value=\"dev.ingest.inputCurrent\" as=\"input\">\n"
            << "    <preview x=\"4\" y=\"4\" w=\"160\" h=\"90\"/>\n"
            << "    <text x=\"180\" y=\"30\" size=\"@size" << p % 200
            << "\" fill=\"#eee\">{{input.w}} x {{input.h}}</text>\n"
            << "  </with>\n"
            << "  <for each=\"dev.ingest.inputs\" as=\"item key\">\n"
            << "    <if condition=\"item.valid\"><text x=\"+10\" fill=\"@colour" << (p + 7) % 200
            << "\">{{key}}</text></if>\n"
            << "    <else><text x=\"+10\" fill=\"rgba(128,128,128,0.5)\">{{key}}</text></else>\n"
            << "  </for>\n";
        for (int t = 0; t < 36; ++t)
            xml << "  <text x=\"" << 20 + t * 80 << "\" y=\"" << 60 + t % 3 * 12 << "\" size=\"@size"
                << (p + t) % 200 << "\" text-anchor=\"middle\">Label " << p << "." << t << " {{sys.value" << t
                << "|06.2}}</text>\n";
        if (p % 5 == 0) {
            xml << "  <menu>\n    <background><rect w=\"100\" h=\"40\" fill=\"@colour1\"/></background>\n"
                << "    <selection><rect y=\"+40\" w=\"100\" h=\"4\" fill=\"@colour2\"/></selection>\n";
            for (int i = 0; i < 8; ++i)
                xml << "    <if condition=\"sys.show" << i << "\"><item x=\"" << 100 + i * 110
                    << "\" y=\"20\" property=\"sys.value" << i << "\" step=\"0.5\" min=\"0\" max=\"100\">"
                    << "<text x=\"+8\" y=\"+28\">Item " << i << " {{sys.value" << i
                    << "}}</text></item></if>\n";
            xml << "  </menu>\n";
        }
        xml << "</page>\n";
    }
    xml << "</pages>\n";
    return xml.str();
}

class TempFile {
public:
    // mkstemp creates the file under a unique name; the descriptor is closed and the file reopened
    // by name to write the content.
    explicit TempFile(std::string const& content) {
        char name[] = "/tmp/layout_reader_bench_XXXXXX";
        int const fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = name;
        std::ofstream(path_) << content;
    }
    // Removing the file at destruction means the static copy below is deleted at program exit.
    ~TempFile() { std::remove(path_.c_str()); }
    std::string const& path() const { return path_; }

private:
    std::string path_;
};

std::string const& layoutFile() {
    // Generated and written only on the first call.
    static TempFile const file(generatedLayout());
    return file.path();
}

double secondsOf(std::function<void()> const& f) {
    auto const start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadVersusXmlParse(benchmark::State& state) {
    auto const& path = layoutFile();
    // A null store is passed, since only parsing and building the layout are measured.
    auto engine = std::make_shared<layout::Engine>(nullptr);
    double load = 0, parse = 0;
    for (auto _ : state) {
        // Both reads of the same file share an iteration, so load and parse run under similar
        // cache state.
        load += secondsOf([&] { engine->load(path); });
        parse += secondsOf([&] {
            boost::property_tree::ptree tree;
            boost::property_tree::read_xml(path, tree, 0);
            benchmark::DoNotOptimize(tree);
        });
    }
    state.counters["load_ms"] = benchmark::Counter(load * 1e3 / state.iterations());
    state.counters["xml_ms"] = benchmark::Counter(parse * 1e3 / state.iterations());
    // Total load time over total parse time; the iteration counts cancel.
    state.counters["load_over_xml"] = benchmark::Counter(load / parse);
    // std::ios::ate opens at the end, so tellg gives the file size.
    std::ifstream in(path, std::ios::ate);
    state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(in.tellg()));
}
// MinTime 2.0 makes the run last at least two seconds.
BENCHMARK(BM_LoadVersusXmlParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Counts calls only, so the measurement is the layout engine's own work.
class NullCanvas : public layout::CanvasBase {
public:
    void preview(RectT<int> const&, std::string const&) override { ++calls; }
    void rect(RectT<int> const&, uint32_t const&, uint32_t const&, int32_t, int32_t, float) override {
        ++calls;
    }
    std::pair<int32_t, int32_t> text(std::string const& text, layout::DrawState const& state, int32_t,
                                     bool) override {
        ++calls;
        // Returns a pen position advanced 10 pixels per character: "abc" at x = 5 gives 35.
        return {state.x + static_cast<int32_t>(text.size()) * 10, state.y};
    }
    void beginFrame(uint32_t const&) override {}
    void endFrame() override {}
    long calls = 0;
};

// Six inputs as the server describes them; the store is not started, so nothing flushes.
std::shared_ptr<PropertyStore> makeBenchStore() {
    // Each of the six inputs gets size 1920 × 1080, a format, sdr and valid = true; hdmi is the
    // current input.
    layout::test::TestTree tree;
    for (char const* input : {"dp", "hdmi", "sdi1", "sdi2", "sdi3", "sdi4"}) {
        std::string const base = std::string("dev.ingest.inputs.") + input + ".";
        tree.set(base + "w", 1920);
        tree.set(base + "h", 1080);
        tree.set(base + "format", "RGB full 709 8");
        tree.set(base + "eotf", "sdr");
        tree.set(base + "valid", true);
    }
    tree.set("dev.ingest.inputCurrent", "hdmi");
    return tree.store;
}

void BM_RotaryStepAndRedraw(benchmark::State& state) {
    auto store = makeBenchStore();
    auto engine = std::make_shared<layout::Engine>(store);
    // Reads the layout shipped under ZEPHRA_SOURCE_DIR rather than the generated file.
    engine->load(std::string(ZEPHRA_SOURCE_DIR) + "/res/layouts/zephra.pages.xml");
    auto navigation = std::make_shared<layout::Navigation>(engine, ChangeOrigin::user);
    // Navigation starts at the home page before the first step.
    navigation->goHome();
    NullCanvas canvas;
    for (auto _ : state) {
        navigation->rotate(1);
        // A frame is drawn only when update reports a change after the rotation.
        if (navigation->update())
            canvas.drawFrame(navigation->current, navigation->menuPage());
    }
    // Divides over all iterations, counting those that drew no frame.
    state.counters["canvas_calls_per_step"] =
        benchmark::Counter(static_cast<double>(canvas.calls) / static_cast<double>(state.iterations()));
}
// Times are reported in microseconds.
BENCHMARK(BM_RotaryStepAndRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
