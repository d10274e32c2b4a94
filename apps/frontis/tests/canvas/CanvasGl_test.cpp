#include <canvas/CanvasGl.h>

#include "CanvasFixture.h"
#include "Ink.h"

#include <canvas/GlDrawableRect.h>
#include <canvas/GlDrawableText.h>
#include <previews/GlDrawablePreview.h>
#include <previewstest/PreviewInputs.h>

#include <layout/drawables/DrawableBase.h>
#include <layout/pages/Page.h>
#include <zarn/test/LogCapture.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

namespace {

using gltest::Rgba;

using namespace canvastest;

// Pages "p-40" to "p40" in a chain, "p0" named "home", and a one-item menu.
std::string chainLayout() {
    auto name = [](int i) { return i == 0 ? std::string("home") : "p" + std::to_string(i); };
    std::ostringstream xml;
    xml << "<pages>\n";
    for (int i = -40; i <= 40; ++i)
        xml << "<page name=\"" << name(i) << "\"" << (i < 40 ? " next=\"" + name(i + 1) + "\"" : "")
            << "/>\n";
    xml << "<page name=\"menu\"><menu><item x=\"0\" y=\"0\" "
           "next=\"-\"><text>Close</text></item></menu></page>\n"
        << "</pages>\n";
    return xml.str();
}

std::string pageName(int i) {
    return i == 0 ? "home" : "p" + std::to_string(i);
}

class CanvasGlTest : public CanvasFixture {};

TEST_F(CanvasGlTest, KnobTurnsBecomeStepsAndTheButtonPresses) {
    makeCanvas(writeLayout("chain.xml", chainLayout()), 32, 16);
    auto const& nav = *canvas->navigation;
    // The first call only records, however far it is from the initial values.
    EXPECT_TRUE(input(false, 40));
    EXPECT_EQ(nav.current->name, "home");

    struct Case {
        int from, to, steps;
    } const cases[] = {{10, 12, 2}, {12, 10, -2}, {1, 63, -2}, {63, 1, 2},
                       {0, 32, 32}, {0, 33, -31}, {5, 5, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        input(false, c.from);
        canvas->navigation->goHome();
        EXPECT_TRUE(input(false, c.to));
        EXPECT_EQ(nav.current->name, pageName(c.steps));
    }

    // Turn and press in one call: the turn comes first, then the press opens
    // the menu (pressed first, the turn would move the menu's selection).
    input(false, 20);
    canvas->navigation->goHome();
    EXPECT_TRUE(input(true, 21));
    EXPECT_EQ(nav.current->name, "p1");
    EXPECT_EQ(nav.menuStack.size(), 1u);
    EXPECT_TRUE(input(false, 21)); // the release changes nothing here
    EXPECT_EQ(nav.menuStack.size(), 1u);

    // Escape in the same call as a turn: nothing moves.
    canvas->navigation->menuStack.clear();
    type("\x1b");
    EXPECT_FALSE(input(true, 30));
    EXPECT_EQ(nav.current->name, "p1");
    EXPECT_TRUE(nav.menuStack.empty());
}

TEST_F(CanvasGlTest, DebugKeysToggleThePreviewPassesAndEscapeEndsTheirFrame) {
    makeCanvas(writeLayout("chain.xml", chainLayout()), 32, 16);
    zarn::test::LogCapture log;
    ASSERT_TRUE(previews->eotfEnabled);
    ASSERT_FALSE(previews->scalerEnabled);

    type("ee");
    EXPECT_TRUE(input(false, 0));
    EXPECT_TRUE(previews->eotfEnabled);
    EXPECT_EQ(log.text(), "EOTF: 0\nEOTF: 1\n");
    EXPECT_EQ(log.severityOf("EOTF: 0"), 3);

    // Escape stops the frame's keys: what follows it stays unread.
    log.clear();
    type("s\x1b"
         "e");
    EXPECT_FALSE(input(false, 0));
    EXPECT_TRUE(previews->scalerEnabled);
    EXPECT_TRUE(previews->eotfEnabled);
    EXPECT_EQ(log.text(), "Preview scaler: 1\n");
    char rest = 0;
    ASSERT_EQ(read(keys[0], &rest, 1), 1);
    EXPECT_EQ(rest, 'e');

    // At most 101 keys a frame (other keys count, and do nothing); the rest
    // wait for the next.
    type(std::string(101, 'x') + "s");
    EXPECT_TRUE(input(false, 0));
    EXPECT_TRUE(previews->scalerEnabled);
    EXPECT_TRUE(input(false, 0));
    EXPECT_FALSE(previews->scalerEnabled);

    // Standard input at its end: the keys are gone, every frame goes on.
    closeKeysWriter();
    log.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(input(false, 0));
    EXPECT_FALSE(previews->scalerEnabled);
    EXPECT_FALSE(log.contains("EOTF")) << log.text();
}

TEST_F(CanvasGlTest, EnterWithoutPreviewImagesSavesOnlyTheCanvasTopRowFirst) {
    fs::path const layout = writeLayout("one.xml", "<pages><page name=\"home\"><rect x=\"0\" y=\"0\" w=\"8\" "
                                                   "h=\"4\" fill=\"#ff0000\"/></page></pages>");
    fs::path const out = dir / "out";
    fs::create_directory(out);
    zarn::test::LogCapture log;
    // y up (the FPGA's read-back order) or down, the file shows the screen.
    for (bool flipY : {false, true}) {
        SCOPED_TRACE(flipY ? "y up" : "y down");
        makeCanvas(layout, 32, 16, false, flipY);
        step();
        log.clear();
        {
            WorkingDirectory cwd(out);
            type("\n");
            EXPECT_TRUE(input(false, 0));
        }
        std::vector<std::string> files;
        for (auto const& entry : fs::directory_iterator(out))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, (std::vector<std::string>{"frontis.ppm"}));
        EXPECT_EQ(log.severityOf("Saved frontis.ppm (32 x 16)"), 3) << log.text();
        Ppm const ppm = Ppm::read(out / "frontis.ppm");
        ASSERT_EQ(ppm.width, 32);
        ASSERT_EQ(ppm.height, 16);
        EXPECT_EQ(ppm.at(0, 0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(ppm.at(7, 3), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(ppm.at(8, 3), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(ppm.at(0, 4), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(ppm.at(0, 15), (Rgba{0, 0, 0, 255}));
    }

    // A snapshot that cannot be written says so and never "Saved".
    log.clear();
    fs::remove(out / "frontis.ppm");
    fs::create_directory(out / "frontis.ppm");
    {
        WorkingDirectory cwd(out);
        type("\n");
        EXPECT_TRUE(input(false, 0));
    }
    EXPECT_EQ(log.severityOf("[Canvas] Failed to save frontis.ppm"), 2) << log.text();
    EXPECT_FALSE(log.contains("Saved")) << log.text();
}

TEST_F(CanvasGlTest, DrawablesAreReusedByPositionAndType) {
    makeCanvas(writeLayout("empty.xml", "<pages/>"), 32, 16);
    layout::DrawState state;
    auto& c = *canvas;
    c.beginFrame(0);
    c.text("a", state, 0, /*fromLayout=*/true);
    c.rect({0, 0, 4, 4}, 0xFFFFFFFF, 0, 0, 0, 0);
    c.text("b", state, 0, /*fromLayout=*/true);
    c.endFrame();
    ASSERT_EQ(c.drawables.size(), 3u);
    auto const firstText = c.drawables[0], rect = c.drawables[1], secondText = c.drawables[2];

    c.beginFrame(0);
    c.text("a", state, 0, /*fromLayout=*/true);
    c.text("b", state, 0, /*fromLayout=*/true);
    c.endFrame();
    ASSERT_EQ(c.drawables.size(), 2u);
    EXPECT_EQ(c.drawables[0], firstText);
    EXPECT_NE(c.drawables[1], rect);
    EXPECT_NE(c.drawables[1], secondText) << "everything after the first mismatch is made anew";
    EXPECT_TRUE(std::dynamic_pointer_cast<GlDrawableText>(c.drawables[1]));

    // A shorter frame drops what it did not reach.
    auto const kept = c.drawables[0];
    c.beginFrame(0);
    c.text("a", state, 0, /*fromLayout=*/true);
    c.endFrame();
    ASSERT_EQ(c.drawables.size(), 1u);
    EXPECT_EQ(c.drawables[0], kept);

    // The frame's clear colour and the last frame's own colour.
    c.beginFrame(0xFF0000FF);
    c.endFrame();
    step();
    EXPECT_EQ(at(20, 10), (Rgba{0, 0, 255, 255}));
    {
        GlFBOBinding binding(frame.get());
        canvas->clear(0x3D1300);
    }
    EXPECT_EQ(at(20, 10), (Rgba{0x3D, 0x13, 0, 255}));
}

TEST_F(CanvasGlTest, AnOpaqueFillOverTheWholeCanvasHidesWhatLiesUnderIt) {
    auto const page = [](std::string const& under, char const* cover) {
        return std::string("<pages><page name=\"home\">") + under +
               "<rect x=\"0\" y=\"0\" w=\"32\" h=\"16\" fill=\"" + cover +
               "\"/><text x=\"18\" y=\"12\" size=\"12\">B</text></page></pages>";
    };
    std::string const under = "<text x=\"2\" y=\"12\" size=\"12\">A</text>"
                              "<rect x=\"0\" y=\"0\" w=\"10\" h=\"10\" fill=\"#00f\" line=\"#ff0\" "
                              "line-width=\"2\" line-gap=\"4\" line-speed=\"1\"/>";
    struct Case {
        char const* cover;
        bool hides;
    } const cases[] = {{"#080", true}, {"#0808", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cover);
        makeCanvas(writeLayout("alone.xml", page("", c.cover)), 32, 16);
        step();
        std::vector<std::uint8_t> const alone = readPixels(*frame);

        makeCanvas(writeLayout("over.xml", page(under, c.cover)), 32, 16);
        for (int i = 0; i < 3; ++i)
            step();
        ASSERT_EQ(canvas->drawables.size(), 4u);
        EXPECT_EQ(readPixels(*frame) == alone, c.hides);
        // Hidden or not, the dashes under it keep moving frame by frame.
        auto const dashed = std::dynamic_pointer_cast<GlDrawableRect>(canvas->drawables[1]);
        ASSERT_TRUE(dashed);
        EXPECT_FLOAT_EQ(dashed->phase, 3);
    }
}

// A drawable of the canvas that fails to draw.
class FailingDrawable : public GlDrawableBase {
public:
    void draw(std::shared_ptr<programs::TextureBGRA> const&) override {
        throw std::runtime_error("cannot draw");
    }
};

// A layout drawable that fails while the page is traversed.
class FailingLayoutDrawable : public layout::DrawableBase {
public:
    void draw(layout::CanvasBase&, layout::DrawState&) override {
        throw std::runtime_error("cannot traverse");
    }
    void observe(PropertyEnvironment&) override {}
    std::unique_ptr<layout::DrawableBase> clone(std::weak_ptr<layout::PageBase> const&) override {
        return std::make_unique<FailingLayoutDrawable>();
    }
    std::string toString() override { return "Failing()"; }
};

TEST_F(CanvasGlTest, OneFailingDrawableIsLoggedAndTheFrameGoesOn) {
    makeCanvas(writeLayout("two.xml", "<pages><page name=\"home\">"
                                      "<rect x=\"0\" y=\"0\" w=\"8\" h=\"16\" fill=\"#ff0000\"/>"
                                      "<text x=\"4\" y=\"12\">A</text>"
                                      "<rect x=\"16\" y=\"0\" w=\"8\" h=\"16\" fill=\"#00ff00\"/>"
                                      "</page></pages>"),
               32, 16);
    zarn::test::LogCapture log;
    // A font that fails as soon as it is used makes the text's update throw.
    canvas->textRenderer.fonts.insert(canvas->textRenderer.fonts.begin(),
                                      FontEntry{std::make_shared<freetype::Face>(), nullptr, 0});
    step();
    EXPECT_EQ(log.severityOf("[Canvas] FreeType face used before it was loaded"), 2) << log.text();
    // The rects on both sides of it are drawn.
    EXPECT_EQ(at(2, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(20, 8), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(canvas->drawables.size(), 3u);

    // A drawable that throws while drawing: logged, the next one still draws.
    canvas->drawables.insert(canvas->drawables.begin() + 1, std::make_shared<FailingDrawable>());
    log.clear();
    step();
    EXPECT_EQ(log.severityOf("[Canvas] cannot draw"), 2) << log.text();
    EXPECT_EQ(at(20, 8), (Rgba{0, 255, 0, 255}));

    // A failure in the layout's own traversal ends the frame where it stopped.
    auto const page = canvas->navigation->current;
    ASSERT_TRUE(page);
    page->drawables.add(std::make_unique<FailingLayoutDrawable>());
    page->invalidate(layout::kRedrawDraw);
    log.clear();
    step();
    EXPECT_EQ(log.severityOf("[Canvas] cannot traverse"), 2) << log.text();
    EXPECT_EQ(canvas->cursor, canvas->drawables.size());
    EXPECT_EQ(at(20, 8), (Rgba{0, 255, 0, 255}));
}

TEST_F(CanvasGlTest, LayoutFileIsTakenAsGivenElseFromTheResourcesLayouts) {
    // A resource tree of our own: the built tree's fonts, layouts of our own.
    fs::path const root = dir / "res";
    fs::create_directories(root / "layouts");
    fs::create_directory_symlink(resources / "fonts", root / "fonts");
    resources = root;
    std::ofstream(root / "layouts" / "x.xml") << "<pages><page name=\"from-resources\"/></pages>";
    fs::path const local = dir / "x.xml";
    std::ofstream(local) << "<pages><page name=\"as-given\"/></pages>";

    zarn::test::LogCapture log;
    makeCanvas(local, 16, 16);
    EXPECT_EQ(canvas->layoutPath, local.string());
    EXPECT_TRUE(canvas->engine->findPage("as-given"));
    {
        WorkingDirectory cwd(dir / "res");
        makeCanvas("x.xml", 16, 16); // nothing called x.xml in res itself
    }
    EXPECT_EQ(canvas->layoutPath, (root / "layouts" / "x.xml").string());
    EXPECT_TRUE(canvas->engine->findPage("from-resources"));

    // Quotes and ampersands in the logged path are escaped with "&".
    fs::path const odd = dir / "a\"b&c.xml";
    std::ofstream(odd) << "<pages/>";
    log.clear();
    makeCanvas(odd, 16, 16);
    EXPECT_EQ(log.severityOf("[Canvas] Loading layout \"" + (dir / "a&\"b&&c.xml").string() + "\""), 4)
        << log.text();

    // No layout anywhere: logged, and frames show only the clear colour.
    log.clear();
    makeCanvas("missing.xml", 16, 16);
    EXPECT_TRUE(log.contains("[Canvas] ")) << log.text();
    step();
    EXPECT_TRUE(canvas->drawables.empty());
    EXPECT_EQ(at(8, 8), (Rgba{0, 0, 0, 255}));
}

TEST_F(CanvasGlTest, ATooDeeplyNestedLayoutIsLoggedLikeAnyUnreadableOne) {
    // Deep enough to overflow the stack of the XML reader, were it read.
    std::string xml = "<pages><page name=\"home\"><rect x=\"0\" y=\"0\" w=\"16\" h=\"16\" fill=\"#f00\"/>";
    for (int i = 0; i < 25000; ++i)
        xml += "<if condition=\"c\">";
    for (int i = 0; i < 25000; ++i)
        xml += "</if>";
    fs::path const path = writeLayout("deep.xml", xml + "</page></pages>");
    zarn::test::LogCapture log;
    makeCanvas(path, 16, 16);
    EXPECT_EQ(log.severityOf("[Canvas] " + path.string() + "(1): elements nested more than 256 deep"), 2)
        << log.text();
    EXPECT_FALSE(canvas->engine->findPage("home"));
    step();
    EXPECT_TRUE(canvas->drawables.empty());
    EXPECT_EQ(at(8, 8), (Rgba{0, 0, 0, 255}));
}

TEST_F(CanvasGlTest, WatchReloadsOnceAtFirstAndThenOnlyAfterAChange) {
    auto const xml = [](char const* colour) {
        return std::string("<pages><page name=\"home\"><rect x=\"0\" y=\"0\" w=\"16\" h=\"16\" fill=\"") +
               colour + "\"/></page></pages>";
    };
    fs::path const path = writeLayout("watched.xml", xml("#ff0000"));
    makeCanvas(path, 16, 16, true);
    auto const loaded = canvas->engine->findPage("home");
    step(); // starts the clock: no check yet
    EXPECT_EQ(canvas->engine->findPage("home"), loaded);

    // A check runs only after a second; the first one always reloads.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    step();
    auto const reloaded = canvas->engine->findPage("home");
    EXPECT_NE(reloaded, loaded);
    EXPECT_EQ(canvas->navigation->current, reloaded);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    step();
    EXPECT_EQ(canvas->engine->findPage("home"), reloaded) << "an unchanged file is not read again";

    // A new modification time (whole seconds) brings the new layout in.
    writeLayout("watched.xml", xml("#0000ff"));
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    step();
    step();
    EXPECT_NE(canvas->engine->findPage("home"), reloaded);
    EXPECT_EQ(at(8, 8), (Rgba{0, 0, 255, 255}));

    // A broken file leaves the pages in use.
    auto const current = canvas->engine->findPage("home");
    writeLayout("watched.xml", "<pages><page");
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    step();
    EXPECT_EQ(canvas->engine->findPage("home"), current);
}

// Peak resident size of this process so far, in bytes.
long long peakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

TEST_F(CanvasGlTest, AHugeBoundTextIsRasterisedNoLargerThanTheCanvas) {
    // 500 lines of 900 "W" from the server: uncut, a bitmap and texture of
    // GL_MAX_TEXTURE_SIZE squared, gigabytes.
    std::string big;
    for (int line = 0; line < 500; ++line)
        big += std::string(900, 'W') + "\n";
    tree.set("big", big);
    makeCanvas(writeLayout("big.xml", "<pages><page name=\"home\">"
                                      "<text x=\"10\" y=\"40\">{{big}}</text>"
                                      "<text x=\"5\" y=\"190\" fill=\"#ff0000\">after</text>"
                                      "</page></pages>"),
               320, 200);
    zarn::test::LogCapture log;
    long long const before = peakResident();
    step();
    long long const growth = peakResident() - before;

    ASSERT_EQ(canvas->drawables.size(), 2u);
    auto const text = std::dynamic_pointer_cast<GlDrawableText>(canvas->drawables[0]);
    ASSERT_TRUE(text && text->texture);
    EXPECT_EQ(text->texture->width, 320);
    EXPECT_EQ(text->texture->height, 200);
    EXPECT_EQ(text->quad.x, 10);
    EXPECT_GT(text->quad.y, 0);
    EXPECT_LT(text->quad.y, 40);
    EXPECT_EQ(text->quad.w, 320);
    EXPECT_EQ(text->quad.h, 200);
    EXPECT_TRUE(log.contains("cut to 320 x 200 (canvas 320 x 200, GL_MAX_TEXTURE_SIZE ")) << log.text();
    // The layout is the whole text's: the next text starts where it ends.
    EXPECT_GT(text->pen.second, 40 + 499 * 30);
    // A loose bound: the uncut bitmap alone took a gigabyte.
    EXPECT_LT(growth, 256LL << 20);
    // The first line's W from the text's start on, and the text after it, show.
    std::vector<std::uint8_t> const pixels = readPixels(*frame);
    Ink const white = Ink::of(pixels, 320, 200, [](Rgba const& p) { return p == Rgba{255, 255, 255, 255}; });
    EXPECT_GT(white.count, 5000);
    EXPECT_LE(white.left, 14);
    EXPECT_LE(white.top, 20);
    EXPECT_GT(Ink::of(pixels, 320, 200, [](Rgba const& p) { return p == Rgba{255, 0, 0, 255}; }).count, 20);
}

} // namespace
