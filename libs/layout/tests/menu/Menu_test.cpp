/*
 * Tests the menu model and the drawable that renders it. Menu items may be hidden by a condition,
 * and select moves the selection with wrapping while skipping hidden items. initial comes from the
 * default items, feedback changes invalidate the page, and option lists are built from property
 * subtrees in natural order. The fixture fills a TestTree and builds an Engine, page "m" and Menu
 * on it. observe binds the menu and then resets the page to kRedrawClean, so later checks can see
 * whether a call invalidated it.
 */
#include <layout/menu/Menu.h>

#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableSetX.h>
#include <layout/drawables/DrawableText.h>
#include <layout/menu/DrawableCollectionMenu.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <layout/test/RecordingCanvas.h>
#include <layout/test/TestTree.h>
#include <properties/PropertyObserver.h>

#include <gtest/gtest.h>

namespace {

using layout::test::TestTree;

// Members initialise in declaration order, and each one uses the one before it: the engine takes
// the tree's store, the page takes the engine, and the menu takes the page.
class MenuModel : public ::testing::Test {
protected:
    TestTree tree;
    std::shared_ptr<layout::Engine> engine = std::make_shared<layout::Engine>(tree.store);
    std::shared_ptr<layout::Page> page = std::make_shared<layout::Page>(engine, "m", "");
    layout::Menu menu{page};

    // Adds an item shown only while `condition` is true (inverted for unless); "" for always.
    void addItem(std::string const& condition = {}, bool invert = false, bool isDefault = false) {
        layout::MenuItem item;
        if (!condition.empty())
            item.condition = std::make_shared<PropertyObserver>(condition);
        item.invert = invert;
        menu.addItem(std::move(item), isDefault);
    }

    // Resetting the page to kRedrawClean after binding gives tests a known level for checking
    // invalidation.
    void observe() {
        auto env = tree.environment();
        menu.observe(env);
        page->redrawLevel = layout::kRedrawClean;
    }
};

// With every item shown, the index wraps modulo 3 whatever the starting selection: -1 and -4
// become 2, 5 becomes 2, 7 becomes 1 and 3 becomes 0.
TEST_F(MenuModel, SelectWrapsAndSkipsHiddenItems) {
    tree.set("hidden", false);
    for (int i = 0; i < 3; ++i)
        addItem();
    observe();
    struct Case {
        int from, index;
        bool forward;
        int expected;
    } const cases[] = {
        {0, -1, false, 2}, {0, -4, false, 2}, {0, 5, true, 2}, {1, 7, true, 1}, {2, 3, true, 0},
    };
    for (auto const& c : cases) {
        menu.selected = c.from;
        EXPECT_EQ(menu.select(c.index, c.forward), c.expected) << c.from << "->" << c.index;
        EXPECT_EQ(menu.selected, c.expected);
    }
}

// Items 1 and 2 are hidden. Going forward from 1 passes 2 and wraps to 0; going back from 2 passes
// 1 and reaches 0.
TEST_F(MenuModel, SelectStepsPastHiddenItemsAndKeepsStartWhenAllHidden) {
    tree.set("off", false);
    addItem();
    addItem("off");
    addItem("off");
    observe();
    EXPECT_EQ(menu.select(1, true), 0) << "wraps past 2 back to 0";
    EXPECT_EQ(menu.select(2, false), 0);

    layout::Menu allHidden{page};
    for (int i = 0; i < 3; ++i) {
        layout::MenuItem item;
        item.condition = std::make_shared<PropertyObserver>("missing");
        allHidden.addItem(std::move(item), false);
    }
    auto env = tree.environment();
    allHidden.observe(env);
    // All three conditions point at a missing path, so nothing is visible. 4 wraps to 1, and the
    // selection stays there because there is no visible item to move to.
    EXPECT_EQ(allHidden.select(4, true), 1);
}

TEST_F(MenuModel, SelectingTheCurrentVisibleItemDoesNotInvalidate) {
    addItem();
    addItem();
    observe();
    menu.selected = 1;
    EXPECT_EQ(menu.select(1, true), 1);
    // Selecting the item already selected leaves the page clean. A real change raises it to
    // kRedrawObserve.
    EXPECT_EQ(page->redrawLevel.load(), layout::kRedrawClean);
    EXPECT_EQ(menu.select(0, true), 0);
    EXPECT_EQ(page->redrawLevel.load(), layout::kRedrawObserve);
}

TEST_F(MenuModel, OpeningOnAHiddenCurrentItemMovesToAVisibleOne) {
    tree.set("shown", true);
    addItem("shown");
    addItem();
    observe();
    EXPECT_EQ(menu.select(0, true), 0);
    tree.set("shown", false);
    // The condition follows the tree without a new observe, and select moves forward off the
    // hidden item.
    EXPECT_EQ(menu.select(0, true), 1) << "a hidden item is never left selected";
}

// A missing path hides an "if" item and shows an "unless" item. A node with no value is shown if
// it has a child and hidden if it has neither value nor children. Indices outside the list count
// as not visible.
TEST_F(MenuModel, Visibility) {
    tree.set("t", true);
    tree.set("f", false);
    tree.set("group.child", 1);
    tree.node("empty");
    addItem();                // 0: no condition
    addItem("missing");       // 1: if on a missing path
    addItem("missing", true); // 2: unless on a missing path
    addItem("t");             // 3
    addItem("f", true);       // 4
    addItem("group");         // 5: node without value, with a child
    addItem("empty");         // 6: node without value or children
    observe();
    bool const expected[] = {true, false, true, true, true, true, false};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(menu.isItemVisible(i), expected[i]) << i;
    EXPECT_FALSE(menu.isItemVisible(-1));
    EXPECT_FALSE(menu.isItemVisible(7));
}

// Items 1 and 3 are both marked default; the later one, 3, becomes initial.
TEST_F(MenuModel, LaterDefaultItemIsInitial) {
    addItem();
    addItem({}, false, true);
    addItem();
    addItem({}, false, true);
    EXPECT_EQ(menu.initial, 3);
}

// Setting feedback to false while it is already false changes nothing. Setting it to true raises
// the page to kRedrawDraw.
TEST_F(MenuModel, FeedbackInvalidatesOnlyOnChange) {
    menu.setFeedback(false);
    EXPECT_EQ(page->redrawLevel.load(), layout::kRedrawClean);
    menu.setFeedback(true);
    EXPECT_EQ(page->redrawLevel.load(), layout::kRedrawDraw);
    EXPECT_TRUE(menu.feedback);
}

// With fixtureId set, the options come from sys.fixtures.<fixture>.<options>; otherwise from the
// options path itself.
TEST_F(MenuModel, OptionListsSortNaturallyWithTestPatternsFirst) {
    for (char const* key : {"white", "zebra", "red", "alpha", "noname"}) {
        if (std::string(key) != "noname")
            tree.set(std::string("sys.fixtures.fx.testPatterns.") + key + ".name", key);
        else
            tree.set("sys.fixtures.fx.testPatterns.noname.value", 1);
    }
    for (char const* key : {"a", "b", "c", "d"})
        tree.set(std::string("modes.") + key + ".name",
                 std::map<std::string, std::string>{
                     {"a", "Mode 10"}, {"b", "mode 2"}, {"c", "\xc3\xa9t\xc3\xa9"}, {"d", "Mode 1"}}
                     .at(key));
    tree.set("fixture", "fx");
    tree.set("mode", "B");

    layout::MenuItem patterns;
    patterns.options = "testPatterns";
    patterns.fixtureId = std::make_shared<PropertyObserver>("fixture");
    menu.addItem(std::move(patterns), false);
    layout::MenuItem modes;
    modes.options = "modes";
    modes.property = std::make_shared<PropertyObserver>("mode");
    menu.addItem(std::move(modes), false);
    layout::MenuItem missing;
    missing.options = "nowhere";
    missing.property = std::make_shared<PropertyObserver>("mode");
    menu.addItem(std::move(missing), false);
    observe();

    std::vector<std::string> keys;
    for (auto const& o : menu.items[0].optionList)
        keys.push_back(o.key);
    // red and white come ahead of alpha and zebra. noname has no name child and is left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"red", "white", "alpha", "zebra"}));
    keys.clear();
    for (auto const& o : menu.items[1].optionList)
        keys.push_back(o.key);
    // The modes sort by name in natural order ignoring case. The non-ASCII name is first because
    // its UTF-8 bytes are negative as char; then "Mode 1", "mode 2" and "Mode 10". The value "B"
    // matches key "b" ignoring case, at position 2.
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "b", "a"}));
    EXPECT_EQ(menu.items[1].optionIndex, 2u) << "matches the value ignoring case";
    // An options path that does not exist gives an empty list, and the index stays 0.
    EXPECT_TRUE(menu.items[2].optionList.empty());
    EXPECT_EQ(menu.items[2].optionIndex, 0u);
}

// Each relative SetX adds 10. Item 0's position gives x 10 for its background and its editing
// rect; the position again gives 20 for its content. Item 1 gives 30 for its background and 40 for
// its content. The selected item's position is applied once more, giving 50 for the selection
// rect.
TEST(MenuDrawable, DrawsItemsWithRelativePositionsTwiceAndSelectionLast) {
    TestTree tree;
    auto engine = std::make_shared<layout::Engine>(tree.store);
    auto page = std::make_shared<layout::Page>(engine, "m", "");
    auto menu = std::make_shared<layout::Menu>(page);
    layout::DrawableCollectionMenu drawable(menu);
    auto rect = [](int w) {
        return std::make_unique<layout::DrawableRect>(w, 1, 0xFF000000u, 0u, 0, 0.f, 0);
    };
    drawable.background.add(rect(100));
    drawable.editing.add(rect(200));
    drawable.selection.add(rect(300));
    for (int i = 0; i < 2; ++i) {
        layout::DrawableCollection position;
        position.add(std::make_unique<layout::DrawableSetX>(10, false));
        layout::DrawableCollection content;
        content.add(rect(1));
        drawable.addItem(std::move(position), std::move(content), layout::MenuItem{}, false);
    }
    menu->selected = 1;
    menu->editing = 0;
    layout::test::RecordingCanvas canvas;
    layout::DrawState state;
    drawable.draw(canvas, state);
    std::vector<std::pair<int, int>> drawn; // {w, x}
    for (auto const& call : canvas.calls)
        drawn.emplace_back(call.rect.w, call.rect.x);
    EXPECT_EQ(drawn, (std::vector<std::pair<int, int>>{
                         {100, 10},
                         {200, 10},
                         {1, 20}, // item 0: background, editing, content
                         {100, 30},
                         {1, 40},   // item 1
                         {300, 50}, // selection after item 1's position once more
                     }));
    EXPECT_EQ(drawable.toString(), "DrawableCollectionMenu([{Collection[SetValue(10),],Collection[Rect(),]}"
                                   "{Collection[SetValue(10),],Collection[Rect(),]}])");
}

// "_value" in an item's content is the name of the option that the item's property currently
// holds. "m" gives "Manual", and a missing property gives an empty text.
TEST(MenuDrawable, ItemContentShowsTheCurrentOptionAsValue) {
    TestTree tree;
    tree.set("modes.a.name", "Auto");
    tree.set("modes.m.name", "Manual");
    tree.set("mode", "m");
    auto engine = std::make_shared<layout::Engine>(tree.store);
    auto page = std::make_shared<layout::Page>(engine, "m", "");
    auto menu = std::make_shared<layout::Menu>(page);
    layout::DrawableCollectionMenu drawable(menu);
    for (char const* property : {"mode", "missing"}) {
        layout::MenuItem item;
        item.options = "modes";
        item.property = std::make_shared<PropertyObserver>(property);
        layout::DrawableCollection content;
        content.add(std::make_unique<layout::DrawableText>(page, "[{{_value}}]", "", -1));
        drawable.addItem(layout::DrawableCollection(), std::move(content), std::move(item), false);
    }
    auto env = tree.environment();
    drawable.observe(env);
    // Any scopes pushed while the items are observed are gone once observe returns.
    EXPECT_TRUE(env.scopes.empty());
    layout::test::RecordingCanvas canvas;
    layout::DrawState state;
    drawable.draw(canvas, state);
    EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"[Manual]", "[]"}));
}

} // namespace
