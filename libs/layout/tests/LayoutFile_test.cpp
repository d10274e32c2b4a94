// The unit's own layout file, res/layouts/zephra.pages.xml.
#include <layout/pages/Engine.h>

#include <layout/core/CanvasBase.h>
#include <layout/menu/Menu.h>
#include <layout/menu/Navigation.h>
#include <layout/pages/Page.h>

#include <layout/test/RecordingCanvas.h>
#include <layout/test/TestTree.h>
#include <properties/PropertyObserver.h>
#include <zarn/test/LogCapture.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using layout::test::TestTree;

// Resolves the layout file under the source directory named by the environment variable, falling
// back to the working directory when the variable is unset.
std::string layoutPath() {
    char const* source = std::getenv("ZEPHRA_SOURCE_DIR");
    return std::string(source ? source : ".") + "/res/layouts/zephra.pages.xml";
}

// Splits on runs of whitespace, so a menu action's argument text becomes a word list; an empty
// text gives no words.
std::vector<std::string> splitWords(std::string const& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// True only when inet_pton reads the whole text as a dotted IPv4 address.
bool isIpv4(std::string const& text) {
    in_addr addr;
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// Each test gets a fresh property tree and an engine reading from its store; SetUp fills the
// values that the layout's pages display and that the network menu edits.
class LayoutFile : public ::testing::Test {
protected:
    TestTree tree;
    std::shared_ptr<layout::Engine> engine = std::make_shared<layout::Engine>(tree.store);

    void SetUp() override {
        // Server side: two inputs; local network mirrors as the properties controller keeps them.
        for (char const* input : {"hdmi", "sdi1"}) {
            std::string const base = std::string("dev.ingest.inputs.") + input + ".";
            tree.set(base + "w", 1920);
            tree.set(base + "h", 1080);
            tree.set(base + "format", "RGB full 709 8");
            tree.set(base + "eotf", "sdr");
            // Only hdmi is valid, and it is also the current input set below.
            tree.set(base + "valid", std::string(input) == "hdmi");
        }
        tree.set("dev.ingest.inputCurrent", "hdmi");
        tree.set("_local.dhcp", false);
        tree.set("_local.ip4A", 192);
        tree.set("_local.ip4B", 168);
        tree.set("_local.ip4C", 1);
        tree.set("_local.ip4D", 20);
        tree.set("_local.ip4Prefix", 24);
        tree.set("_local.ip4Subnet", "255.255.255.0");
        tree.set("_local.ipChanged", true);
    }

    // Every page the layout must define; the draw and menu-action tests look each one up by name.
    std::vector<std::string> const pageNames = {
        "home",       "previews",   "input-dp", "input-hdmi", "input-sdi1",   "input-sdi2",
        "input-sdi3", "input-sdi4", "network",  "menu",       "menu-network", "menu-reset",
    };
};

TEST_F(LayoutFile, EveryPageLoadsObservesAndDrawsCleanly) {
    // Created before load, so messages logged while reading the layout are collected too.
    zarn::test::LogCapture log;
    engine->load(layoutPath());
    for (auto const& name : pageNames) {
        auto const page = engine->findPage(name);
        ASSERT_TRUE(page) << name;
        layout::test::RecordingCanvas canvas;
        page->draw(canvas);
        // A page that draws nothing at all counts as broken.
        EXPECT_FALSE(canvas.calls.empty()) << name;
    }
    EXPECT_EQ(log.text(), "") << "no unknown elements, bad colours or observe failures";
}

TEST_F(LayoutFile, TurningFromHomeVisitsEveryScreenAndReturns) {
    engine->load(layoutPath());
    layout::Navigation nav(engine, ChangeOrigin::user);
    nav.goHome();
    std::vector<std::string> visited;
    // Nine turns from home visit the nine pages of the ring, and after the ninth the current page
    // must be home again, so the ring holds no other pages.
    for (int i = 0; i < 9; ++i) {
        visited.push_back(nav.current->name);
        nav.rotate(1);
    }
    EXPECT_EQ(nav.current->name, "home");
    EXPECT_EQ(visited, (std::vector<std::string>{"home", "previews", "input-dp", "input-hdmi", "input-sdi1",
                                                 "input-sdi2", "input-sdi3", "input-sdi4", "network"}));
    // Turning back from home wraps to the last page of the ring.
    nav.rotate(-1);
    EXPECT_EQ(nav.current->name, "network");
}

TEST_F(LayoutFile, AnOctetHiddenWhileEditedStillLetsThePressEndTheEdit) {
    engine->load(layoutPath());
    layout::Navigation nav(engine, ChangeOrigin::user);
    nav.goHome();
    nav.press(true); // the main menu, on its default item "Network"
    nav.press(true); // the network menu, on the DHCP switch
    ASSERT_TRUE(nav.menuPage());
    ASSERT_EQ(nav.menuPage()->name, "menu-network");
    auto& menu = *nav.menuPage()->menu;
    nav.rotate(1);
    // One turn from the DHCP switch selects the first address octet.
    ASSERT_EQ(menu.items[nav.menuStack.back().selected].property->path(), "_local.ip4A");
    nav.press(true);
    ASSERT_TRUE(nav.editing);
    // Three steps up from 192 while editing give 195.
    nav.rotate(3);
    EXPECT_EQ(tree.value("_local.ip4A")->toInteger(), 195);

    tree.set("_local.dhcp", true); // the server switched DHCP on: the octets hide
    nav.rotate(1);
    EXPECT_EQ(tree.value("_local.ip4A")->toInteger(), 195) << "a hidden item is not edited";
    // The press must still end the edit and move the selection to the next visible item instead of
    // leaving it on the hidden octet.
    nav.press(true);
    EXPECT_FALSE(nav.editing);
    EXPECT_EQ(menu.editing, -1);
    int const selected = nav.menuStack.back().selected;
    EXPECT_TRUE(menu.isItemVisible(selected));
    EXPECT_EQ(menu.items[selected].action, "ipAddress") << "the next shown item";
    EXPECT_EQ(menu.selected, selected);

    nav.rotate(1); // turns move the selection again
    // The item after ipAddress has next "-", and pressing it leads back to the main menu page.
    EXPECT_EQ(menu.items[nav.menuStack.back().selected].next, "-");
    nav.press(true);
    ASSERT_TRUE(nav.menuPage());
    EXPECT_EQ(nav.menuPage()->name, "menu");
}

TEST_F(LayoutFile, PreviewsPageShowsTheSixInputsByName) {
    engine->load(layoutPath());
    layout::test::RecordingCanvas canvas;
    // Each preview call records the input name as its text, in the order the page draws them.
    engine->findPage("previews")->draw(canvas);
    std::vector<std::string> previews;
    for (auto const& call : canvas.calls)
        if (call.kind == layout::test::CanvasCall::Preview)
            previews.push_back(call.text);
    EXPECT_EQ(previews, (std::vector<std::string>{"dp", "hdmi", "sdi1", "sdi2", "sdi3", "sdi4"}));
}

TEST_F(LayoutFile, HomeShowsTheCurrentInputAndTheInputList) {
    engine->load(layoutPath());
    layout::test::RecordingCanvas canvas;
    engine->findPage("home")->draw(canvas);
    auto const texts = canvas.texts();
    auto has = [&](std::string const& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("hdmi"));
    // The width and height set in SetUp, joined with " x " by the page's text.
    EXPECT_TRUE(has("1920 x 1080"));
    EXPECT_TRUE(has("RGB full 709 8"));
    EXPECT_TRUE(has("sdr"));
    EXPECT_TRUE(has("sdi1"));
    // The current input must also appear as a preview, not only as text.
    bool preview = false;
    for (auto const& call : canvas.calls)
        preview |= call.kind == layout::test::CanvasCall::Preview && call.text == "hdmi";
    EXPECT_TRUE(preview);
}

TEST_F(LayoutFile, MenuActionsCarryTheArgumentsTheyExpect) {
    engine->load(layoutPath());
    std::set<std::string> seen;
    for (auto const& name : pageNames) {
        auto const page = engine->findPage(name);
        ASSERT_TRUE(page);
        if (!page->menu)
            continue;
        layout::test::RecordingCanvas canvas;
        page->draw(canvas); // binds the argument tokens
        for (auto const& item : page->menu->items) {
            if (item.action.empty())
                continue;
            seen.insert(item.action);
            // args is a tokenized text whose placeholders hold the values from SetUp, so text()
            // gives the filled-in words.
            auto const args = splitWords(item.args.text());
            if (item.action == "ipAddress") {
                ASSERT_EQ(args.size(), 3u) << item.args.text();
                // DHCP off, then the address joined from the octets 192, 168, 1 and 20, then the
                // subnet mask.
                EXPECT_EQ(args[0], "false");
                EXPECT_EQ(args[1], "192.168.1.20");
                EXPECT_TRUE(isIpv4(args[2])) << args[2];
                EXPECT_EQ(args[2], "255.255.255.0");
            } else if (item.action == "restoreDefaults") {
                // The optional word must read as a boolean.
                ASSERT_LE(args.size(), 1u);
                if (!args.empty()) {
                    EXPECT_TRUE(args[0] == "true" || args[0] == "false") << args[0];
                }
            } else {
                ADD_FAILURE() << "unknown action " << item.action << " on " << name;
            }
        }
    }
    // Both known actions must appear at least once across all pages.
    EXPECT_EQ(seen, (std::set<std::string>{"ipAddress", "restoreDefaults"}));
}

} // namespace
