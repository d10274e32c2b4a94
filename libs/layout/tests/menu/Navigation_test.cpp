/*
 * Tests Navigation, which turns rotate and press input into page changes and a stack of open menus
 * over pages the Engine loads from XML. The fixture writes pages.xml to a temporary directory and
 * loads it. It records each action the handler receives, fails for "throw", and returns
 * closeAfterAction. Navigation is built with ChangeOrigin::user, so property writes from editing
 * carry that origin. update reports whether something needs a redraw and advances any countdown,
 * and settle calls it ten times so any countdown runs out.
 */
#include <layout/menu/Navigation.h>

#include <layout/menu/Menu.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <layout/test/TestTree.h>
#include <testkit/TemporaryDirectory.h>
#include <zarn/test/LogCapture.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <properties/PropertyData.h>

namespace {

using layout::test::TestTree;

class Nav : public ::testing::Test {
protected:
    TestTree tree;
    std::shared_ptr<layout::Engine> engine = std::make_shared<layout::Engine>(tree.store);
    std::shared_ptr<layout::Navigation> nav =
        std::make_shared<layout::Navigation>(engine, ChangeOrigin::user);
    testkit::TemporaryDirectory folder{"layout_nav"};
    std::filesystem::path const dir = folder.path();
    std::vector<std::pair<std::string, std::string>> actions;
    // The handler returns this value, and true makes the menu close once the action's countdown
    // ends.
    bool closeAfterAction = true;

    void SetUp() override {
        // The "throw" action makes the handler throw, so tests can check that the exception is
        // logged.
        nav->actionHandler = [this](std::string const& name, std::string args) {
            if (name == "throw")
                throw std::runtime_error("bad args");
            actions.emplace_back(name, std::move(args));
            return closeAfterAction;
        };
    }

    void load(std::string const& pages) {
        auto const path = dir / "pages.xml";
        std::ofstream(path) << "<pages>" << pages << "</pages>";
        engine->load(path.string());
    }

    // Binds the open menu as a draw would.
    void observeMenu() {
        auto const page = nav->menuPage();
        ASSERT_TRUE(page && page->menu);
        auto env = tree.environment();
        page->menu->observe(env);
    }

    std::string currentName() const { return nav->current ? nav->current->name : "<none>"; }

    void settle() {
        for (int i = 0; i < 10; ++i)
            nav->update();
    }
};

// A positive turn follows next links, and a negative one steps back along them. rotate(2) goes
// home, b, c. Further turns stop at the ends, and INT_MIN simply walks back to home.
TEST_F(Nav, TurnsWalkNextAndPrevLinks) {
    load("<page name='home' next='b'/><page name='b' next='c'/><page name='c'/>"
         "<page name='loop1' next='loop2'/><page name='loop2' next='loop1'/>");
    nav->goHome();
    EXPECT_EQ(currentName(), "home");
    nav->rotate(2);
    EXPECT_EQ(currentName(), "c");
    EXPECT_TRUE(nav->update());
    nav->rotate(5);
    EXPECT_EQ(currentName(), "c");
    nav->rotate(-1);
    EXPECT_EQ(currentName(), "b");
    nav->rotate(std::numeric_limits<int>::min());
    EXPECT_EQ(currentName(), "home");

    nav->current = engine->findPage("loop1");
    settle();
    nav->current->redrawLevel = layout::kRedrawClean;
    nav->rotate(2);
    EXPECT_EQ(currentName(), "loop1");
    // loop1 and loop2 point at each other, so two steps end on loop1 again. The page is clean, so
    // update reports nothing.
    EXPECT_FALSE(nav->update()) << "a walk back to the current page is no change";
}

TEST_F(Nav, PressOpensMenuReleaseDoesNothing) {
    load("<page name='home'/>");
    nav->goHome();
    settle();
    nav->current->redrawLevel = layout::kRedrawClean;
    nav->press(false);
    EXPECT_FALSE(nav->update());
    nav->press(true);
    EXPECT_FALSE(nav->menuPage()) << "no page 'menu'";
    // Without a page named "menu", the press opens no menu, but update still reports a change.
    EXPECT_TRUE(nav->update());
}

// The action's args are filled from the tree, so "{{v}} x" becomes "7 x". For eight update ticks
// afterwards, turns leave the selection alone. Feedback shows for ticks 1 to 5, and tick 8 closes
// the menu and reports a redraw.
TEST_F(Nav, ActionCountdownIgnoresTurnsAndClosesOnTheEighthTick) {
    load("<page name='home'/><page name='menu'><menu>"
         "<item action='go' args='{{v}} x'/><item action='throw'/><item next='-'/></menu></page>");
    tree.set("v", 7);
    nav->goHome();
    nav->press(true);
    ASSERT_TRUE(nav->menuPage());
    observeMenu();
    nav->press(true);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], (std::pair<std::string, std::string>{"go", "7 x"}));
    auto& menu = *nav->menuPage()->menu;
    for (int tick = 1; tick <= 8; ++tick) {
        nav->rotate(1);
        EXPECT_EQ(menu.selected, 0) << "turns are ignored during the countdown";
        bool const redraw = nav->update();
        if (tick < 8) {
            EXPECT_EQ(menu.feedback, tick <= 5) << tick;
            EXPECT_TRUE(nav->menuPage()) << tick;
        } else {
            EXPECT_TRUE(redraw);
            EXPECT_FALSE(nav->menuPage());
        }
    }
}

TEST_F(Nav, ThrowingActionIsLoggedAndChangesNothing) {
    load("<page name='home'/><page name='menu'><menu><item action='throw'/></menu></page>");
    nav->goHome();
    nav->press(true);
    zarn::test::LogCapture log;
    nav->press(true);
    EXPECT_TRUE(log.contains("Exception during action! bad args")) << log.text();
    // A throwing action starts no countdown and leaves the menu open.
    EXPECT_EQ(nav->countdown, 0);
    EXPECT_TRUE(nav->menuPage());
}

// Item 0 pushes "sub" and sub's "-" item pops back to "menu". Item 1 names a page that does not
// exist and pushes nothing. With two items, turning 1 from item 1 wraps to item 0, and turning -1
// from item 0 wraps to item 1.
TEST_F(Nav, BackClosesTheOnlyLevelAndNextPushesOne) {
    load("<page name='home'/><page name='menu'><menu><item next='sub'/><item next='missing'/></menu></page>"
         "<page name='sub'><menu><item next='-'/></menu></page>");
    nav->goHome();
    nav->press(true);
    nav->press(true);
    ASSERT_TRUE(nav->menuPage());
    EXPECT_EQ(nav->menuPage()->name, "sub");
    nav->press(true);
    EXPECT_EQ(nav->menuPage()->name, "menu");
    nav->rotate(1);
    nav->press(true);
    EXPECT_EQ(nav->menuPage()->name, "menu") << "a missing next page pushes nothing";
    nav->rotate(1);
    nav->press(true);
    EXPECT_EQ(nav->menuPage()->name, "sub");
    nav->press(true);
    nav->rotate(-1);
    nav->press(true);
    nav->press(true);
    EXPECT_EQ(nav->menuPage()->name, "menu");
}

// Items in order: a bool that one press toggles; "count" 9 in 0..10; "out" 42 in 0..10; "ratio"
// with step 0.25; "mode" with options a, b, c; and "unknownMode", whose value is not among the
// options.
TEST_F(Nav, EditingBoolNumbersAndOptions) {
    load("<page name='home'/><page name='menu'><menu>"
         "<item property='flag'/>"
         "<item property='count' step='1' min='0' max='10'/>"
         "<item property='out' step='1' min='0' max='10'/>"
         "<item property='ratio' step='0.25'/>"
         "<item property='mode' options='modes'/>"
         "<item property='unknownMode' options='modes'/>"
         "</menu></page>");
    tree.set("flag", true);
    tree.set("count", 9);
    tree.set("out", 42);
    tree.set("ratio", 1.0);
    tree.set("mode", "a");
    tree.set("unknownMode", "zz");
    tree.set("modes.a.name", "A");
    tree.set("modes.b.name", "B");
    tree.set("modes.c.name", "C");
    nav->goHome();
    nav->press(true);
    observeMenu();

    nav->press(true); // bool: toggles, no editing
    EXPECT_EQ(tree.value("flag")->toBool(), false);
    EXPECT_EQ(tree.origin("flag"), ChangeOrigin::user);
    EXPECT_FALSE(nav->editing);
    // Lets any countdown started by the toggle run out, so the next turn moves the selection.
    settle();

    nav->rotate(1);
    nav->press(true); // integer: enters editing without writing
    EXPECT_TRUE(nav->editing);
    EXPECT_EQ(nav->menuPage()->menu->editing, 1);
    EXPECT_EQ(tree.value("count")->toInteger(), 9);
    nav->rotate(3);
    EXPECT_EQ(tree.value("count")->type(), 'i');
    // 9 + 3 steps is clamped to the max of 10 and stays an integer.
    EXPECT_EQ(tree.value("count")->toInteger(), 10);
    nav->press(true);
    EXPECT_FALSE(nav->editing);
    EXPECT_EQ(nav->menuPage()->menu->editing, -1);

    nav->rotate(1);
    nav->press(true); // out of range: clamped at once
    EXPECT_EQ(tree.value("out")->toInteger(), 10);
    nav->press(true);

    nav->rotate(1);
    nav->press(true);
    nav->rotate(-2);
    EXPECT_EQ(tree.value("ratio")->type(), 'f');
    // 1.0 - 2 × 0.25 = 0.5, and the value stays a double.
    EXPECT_EQ(tree.value("ratio")->toDouble(), 0.5);
    nav->press(true);

    nav->rotate(1);
    nav->press(true); // option: editing
    EXPECT_TRUE(nav->editing);
    nav->rotate(-1);
    EXPECT_EQ(tree.value("mode")->toString(), "c") << "one step back from the first option is the last";
    nav->press(true);

    nav->rotate(1);
    nav->press(true); // value not among the options: feedback only
    EXPECT_FALSE(nav->editing);
    // With no matching option to start from, the press only shows feedback for the 8-tick
    // countdown.
    EXPECT_EQ(nav->countdown, 8);
}

// Each item is edited in turn: a press enters editing, a turn steps, and a press leaves; then a
// turn moves to the next item. An infinite or huge step saturates the integer at INT64_MAX or
// INT64_MIN. A NaN step leaves it unchanged. A -inf step with a NaN min goes to INT64_MIN. The
// double item is left at 1.5 when turned by 0.
TEST_F(Nav, ExtremeStepsNeverReachAnUndefinedConversion) {
    load("<page name='home'/><page name='menu'><menu>"
         "<item property='i1' step='inf'/><item property='i2' step='nan'/><item property='i3' step='1e300'/>"
         "<item property='i4' step='-inf' min='nan' max='5'/><item property='f1' step='inf'/>"
         "</menu></page>");
    for (char const* name : {"i1", "i2", "i3", "i4"})
        tree.set(name, 3);
    tree.set("f1", 1.5);
    nav->goHome();
    nav->press(true);
    observeMenu();
    struct Case {
        char const* name;
        int steps;
        char type;
        double expected; // NaN: unchanged
    } const cases[] = {
        {"i1", 1, 'i', 9223372036854775807.0},  {"i2", 1, 'i', 3},   {"i3", -1, 'i', -9223372036854775808.0},
        {"i4", 1, 'i', -9223372036854775808.0}, {"f1", 0, 'f', 1.5},
    };
    for (auto const& c : cases) {
        nav->press(true); // enter editing, writes nothing for a press
        EXPECT_TRUE(nav->editing) << c.name;
        nav->rotate(c.steps);
        nav->press(true);
        auto const value = tree.value(c.name);
        EXPECT_EQ(value->type(), c.type) << c.name;
        EXPECT_EQ(value->toDouble(), c.expected) << c.name;
        nav->rotate(1);
    }
}

TEST_F(Nav, PressNeverActsOnAHiddenItem) {
    load("<page name='home'/><page name='menu'><menu>"
         "<if condition='show'><item action='hidden' default='true'/></if><item "
         "action='visible'/></menu></page>");
    tree.set("show", true);
    nav->goHome();
    nav->press(true);
    observeMenu();
    EXPECT_EQ(nav->menuPage()->menu->selected, 0);
    // Clearing the stack closes the menu directly, so the next press opens it again on its default
    // item.
    nav->menuStack.clear();

    tree.set("show", false);
    nav->press(true); // reopens on the hidden default: the selection moves to a shown item
    ASSERT_TRUE(nav->menuPage());
    EXPECT_EQ(nav->menuPage()->menu->selected, 1);
    EXPECT_EQ(nav->menuStack.back().selected, 1);
    nav->press(true);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].first, "visible");
    // The action's countdown closes the menu, so the next press reopens it.
    settle();

    tree.set("show", true);
    nav->press(true); // reopen on item 0, then it is hidden while open
    ASSERT_TRUE(nav->menuPage());
    EXPECT_EQ(nav->menuStack.back().selected, 0);
    tree.set("show", false);
    actions.clear();
    nav->press(true);
    // Item 0 was hidden after the menu opened, and the press on it does nothing.
    EXPECT_TRUE(actions.empty());
}

// Home's next link makes "other" current, and the menu opens with item 2 ("c") selected.
TEST_F(Nav, ReloadReresolvesPagesAndKeepsHighlightAndPressTogether) {
    load("<page name='home' next='other'/><page name='other'/><page name='menu'><menu>"
         "<item action='a'/><item action='b'/><item action='c'/></menu></page>");
    nav->goHome();
    nav->rotate(1);
    nav->press(true);
    nav->rotate(2);
    EXPECT_EQ(nav->menuStack.back().selected, 2);

    load("<page name='home'/><page name='menu'><menu><item action='x'/><item action='y'/></menu></page>");
    nav->reload();
    // "other" no longer exists after the reload, so the current page falls back to home.
    EXPECT_EQ(currentName(), "home") << "the current page is gone";
    ASSERT_TRUE(nav->menuPage());
    EXPECT_EQ(nav->menuPage(), engine->findPage("menu"));
    EXPECT_EQ(nav->menuStack.back().selected, 1);
    // The new menu has two items. Selection 2 becomes 1, the last item, rather than wrapping to 0,
    // and the stack and the menu agree on it.
    EXPECT_EQ(nav->menuPage()->menu->selected, 1) << "highlight and press agree";
    EXPECT_TRUE(nav->update());
    nav->press(true);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].first, "y");

    load("<page name='home'/>");
    nav->reload();
    EXPECT_FALSE(nav->menuPage());
    // The stack keeps its level even though no "menu" page exists, and a press then does nothing.
    ASSERT_EQ(nav->menuStack.size(), 1u) << "the level stays, with no page";
    actions.clear();
    nav->press(true);
    EXPECT_TRUE(actions.empty());
}

// Writing an equal int64 leaves the stored PropertyData object in place. A double 1.0 counts as a
// different value, so it is written with origin user.
TEST(SetPropertyIfChanged, WritesOnlyDifferentValues) {
    TestTree tree;
    tree.set("v", 1);
    auto const node = tree.node("v");
    auto before = node->value();
    layout::setPropertyIfChanged(node, makePropertyData(std::int64_t(1)), ChangeOrigin::user);
    EXPECT_EQ(node->value().get(), before.get());
    layout::setPropertyIfChanged(node, makePropertyData(1.0), ChangeOrigin::user);
    EXPECT_EQ(node->value()->type(), 'f') << "a different kind is a different value";
    EXPECT_EQ(tree.origin("v"), ChangeOrigin::user);
}

} // namespace
