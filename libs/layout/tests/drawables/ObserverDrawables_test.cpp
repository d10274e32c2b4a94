/*
 * Tests the conditional, loop and with collections, which observe the property store and then
 * choose, repeat or scope their child drawables. Each test changes the store through the fixture's
 * set, remove and nodeAt, then calls sync. It then either draws the page, which binds the
 * drawables, or calls observe on a fresh PropertyEnvironment before evaluate and draw. drawPage
 * returns only the texts drawn, and texts builds children that draw each source with no split and
 * no width limit.
 */
#include <layout/drawables/DrawableCollectionConditional.h>

#include <cmath>
#include <limits>
#include <set>

#include <layout/drawables/DrawableCollectionLoop.h>
#include <layout/drawables/DrawableCollectionWith.h>
#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableText.h>

#include <layout/test/LayoutFixture.h>
#include <layout/test/RecordingCanvas.h>

namespace {

using namespace layout;
using layout::test::RecordingCanvas;

class ObserverDrawablesTest : public layout::test::LayoutFixture {
protected:
    void SetUp() override {
        LayoutFixture::SetUp();
        page = makePage("p");
    }
    // Draws the page passed in, or the fixture page when none is given. It first calls
    // invalidate(kRedrawObserve), so the draw observes the properties again.
    std::vector<std::string> drawPage(std::shared_ptr<Page> const& which = nullptr) {
        auto const& target = which ? which : page;
        target->invalidate(kRedrawObserve);
        canvas.clear();
        target->draw(canvas);
        return canvas.texts();
    }
    // Builds one DrawableText per source, all bound to the given page.
    static DrawableCollection texts(std::shared_ptr<Page> const& page,
                                    std::vector<std::string> const& sources) {
        DrawableCollection collection;
        for (auto const& source : sources)
            collection.add(std::make_unique<DrawableText>(page, source, "", -1));
        return collection;
    }
    std::shared_ptr<Page> page;
    RecordingCanvas canvas;
};

// The match ignores case but must cover the whole value, so "hdmi1" fails. A missing or empty
// value also fails. invert flips both evaluate and which branch draws.
TEST_F(ObserverDrawablesTest, ConditionalMatchesIgnoringCase) {
    struct Case {
        char const* value; // nullptr: property missing
        bool ifResult;
    } const cases[] = {{"hdmi", true}, {"HDMI", true}, {"hdmi1", false}, {nullptr, false}, {"", false}};
    for (auto const& c : cases) {
        // The property is removed and synced first so that no value from the previous case is left
        // behind.
        remove("in");
        sync();
        if (c.value)
            set("in", makePropertyData(std::string(c.value)));
        sync();
        for (bool invert : {false, true}) {
            DrawableCollectionConditional conditional(page, "in", texts(page, {"then"}), "HDMI", invert);
            conditional.elseDrawables = texts(page, {"else"});
            PropertyEnvironment environment(store.get());
            conditional.observe(environment);
            EXPECT_EQ(conditional.evaluate(), c.ifResult != invert)
                << (c.value ? c.value : "missing") << invert;
            DrawState state;
            canvas.clear();
            conditional.draw(canvas, state);
            EXPECT_EQ(canvas.texts(), std::vector<std::string>{c.ifResult != invert ? "then" : "else"});
        }
    }
}

// An empty match text tests whether the value is set: true passes, while false and 0.0 fail. A
// node with children passes, and a missing path fails.
TEST_F(ObserverDrawablesTest, ConditionalOnValuesAndContainers) {
    set("flags.on", makePropertyData(true));
    set("flags.off", makePropertyData(false));
    set("flags.zero", makePropertyData(0.0));
    set("box.a", makePropertyData(int64_t(1)));
    set("box.b", makePropertyData(int64_t(2)));
    sync();
    struct Case {
        char const* path;
        bool result;
    } const cases[] = {{"flags.on", true}, {"flags.off", false}, {"flags.zero", false},
                       {"box", true},      {"missing", false},   {"box.missing", false}};
    for (auto const& c : cases) {
        DrawableCollectionConditional conditional(page, c.path, DrawableCollection(), "", false);
        PropertyEnvironment environment(store.get());
        conditional.observe(environment);
        EXPECT_EQ(conditional.evaluate(), c.result) << c.path;
    }

    DrawableCollectionConditional box(page, "box", DrawableCollection(), "", false);
    PropertyEnvironment environment(store.get());
    box.observe(environment);
    // Removing the node after observe must turn the result false, so the observer follows the
    // removal.
    nodeAt("box")->remove(false);
    sync();
    EXPECT_FALSE(box.evaluate());
}

TEST_F(ObserverDrawablesTest, ConditionalTextForm) {
    set("a.b", makePropertyData(true));
    sync();
    DrawableCollection then;
    then.add(std::make_unique<DrawableRect>(1, 1, 0u, 0u, 0, 0.f, 0));
    auto& conditional = add<DrawableCollectionConditional>(page, page, "a.b", std::move(then), "", false);
    drawPage();
    EXPECT_EQ(conditional.toString(), "Conditional(a.b,true,Collection[Rect(),])");
    auto copy = conditional.clone(page);
    // Until it is observed, the copy reports false and an empty collection.
    EXPECT_EQ(copy->toString(), "Conditional(a.b,false,Collection[])"); // unbound copy
}

// While "list" has no children the else branch draws. Once children b, a and c exist, sync leaves
// the page at kRedrawObserve, and the loop makes one instance per child in name order.
TEST_F(ObserverDrawablesTest, LoopDrawsChildrenInNameOrderOrElse) {
    add<DrawableCollectionLoop>(page, page, "list", texts(page, {"{{item.name}}"}), "item", "", "");
    auto& loop = dynamic_cast<DrawableCollectionLoop&>(*page->drawables.drawables.back());
    loop.elseDrawables = texts(page, {"empty"});
    EXPECT_EQ(drawPage(), std::vector<std::string>{"empty"});
    EXPECT_EQ(loop.toString(), "Loop(list,Collection[Text(empty),])");

    for (auto const* name : {"b", "a", "c"})
        set(std::string("list.") + name + ".name", makePropertyData(std::string(name)));
    sync();
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve);
    EXPECT_EQ(drawPage(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(loop.toString(),
              "Loop(list,[Collection[Text(a),],Collection[Text(b),],Collection[Text(c),],])");
}

// Children sort by their "order" value. z has an order node without a value and w has no order
// node; both count as missing and come before y (1) and x (2).
TEST_F(ObserverDrawablesTest, LoopSortsMissingKeysFirst) {
    set("list.x.order", makePropertyData(int64_t(2)));
    set("list.y.order", makePropertyData(int64_t(1)));
    nodeAt("list.z.order"); // no value
    nodeAt("list.w");       // no order child
    sync();
    add<DrawableCollectionLoop>(page, page, "list", texts(page, {"{{key}}"}), "item", "key", "order");
    auto const drawn = drawPage();
    ASSERT_EQ(drawn.size(), 4u);
    // w and z have no key and come first in any order; then 1, then 2.
    EXPECT_EQ((std::set<std::string>{drawn[0], drawn[1]}), (std::set<std::string>{"w", "z"}));
    EXPECT_EQ(drawn[2], "y");
    EXPECT_EQ(drawn[3], "x");
}

// The cases cycle through NaN for i%4 == 0, the strings "10" or "9" for 1, the double 2.5+i for 2,
// and the integer 40-i for 3. The sort must still finish and draw each of the 40 children exactly
// once.
TEST_F(ObserverDrawablesTest, LoopSortSurvivesInconsistentKeys) {
    // Mixed kinds and NaN keys: any order will do, but every child is drawn once.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 40; ++i) {
        auto const base = "list.n" + std::to_string(i) + ".order";
        switch (i % 4) {
        case 0:
            set(base, makePropertyData(nan));
            break;
        case 1:
            set(base, makePropertyData(std::string(i % 8 == 1 ? "10" : "9")));
            break;
        case 2:
            set(base, makePropertyData(2.5 + i));
            break;
        default:
            set(base, makePropertyData(int64_t(40 - i)));
        }
    }
    sync();
    add<DrawableCollectionLoop>(page, page, "list", texts(page, {"{{key}}"}), "item", "key", "order");
    auto const drawn = drawPage();
    EXPECT_EQ(drawn.size(), 40u);
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), 40u);
}

// Children created with no value still count, and the loop's "key" scope gives their names.
TEST_F(ObserverDrawablesTest, LoopReusesInstancesAndKeyNodes) {
    for (auto const* name : {"a", "b", "sdi2"})
        nodeAt(std::string("list.") + name);
    sync();
    auto& loop =
        add<DrawableCollectionLoop>(page, page, "list", texts(page, {"{{key}}"}), "input", "key", "");
    drawPage();
    ASSERT_EQ(loop.instances.size(), 3u);
    auto* const first = loop.instances[0].drawables.get();
    auto const thirdKey = loop.instances[2].keyNode;
    EXPECT_EQ(thirdKey->value()->toString(), "sdi2");

    remove("list.a");
    set("list.hdmi", makePropertyData(int64_t(1)));
    sync();
    EXPECT_EQ(drawPage(), (std::vector<std::string>{"b", "hdmi", "sdi2"}));
    // Slot 0 now shows "b" but keeps the drawables it had when it showed "a". Instances are kept
    // by position, and their key nodes are updated.
    EXPECT_EQ(loop.instances[0].drawables.get(), first);
    EXPECT_EQ(loop.instances[2].keyNode, thirdKey);
    EXPECT_EQ(loop.instances[1].keyNode->value()->toString(), "hdmi");

    remove("list.b");
    remove("list.hdmi");
    sync();
    EXPECT_EQ(drawPage(), std::vector<std::string>{"sdi2"});
    ASSERT_EQ(loop.instances.size(), 1u);
    // Shrinking to one child keeps the first slot's drawables.
    EXPECT_EQ(loop.instances[0].drawables.get(), first);
}

TEST_F(ObserverDrawablesTest, WithBindsAScopeName) {
    set("dev.ingest.inputs.hdmi.w", makePropertyData(int64_t(1920)));
    set("dev.ingest.inputs.sdi1.w", makePropertyData(int64_t(1280)));
    set("dev.ingest.inputCurrent", makePropertyData(std::string("hdmi")));
    set("cfg.title", makePropertyData(std::string("T")));
    sync();
    add<DrawableCollectionWith>(page, page, "dev.ingest.inputCurrent", texts(page, {"{{input.w}}"}), "input",
                                "dev.ingest.inputs");
    add<DrawableCollectionWith>(page, page, "cfg", texts(page, {"{{c.title}}"}), "c", "");
    add<DrawableText>(page, page, "{{input.w}}", "", -1); // outside the scope
    EXPECT_EQ(drawPage(), (std::vector<std::string>{"1920", "T", ""}));

    set("dev.ingest.inputCurrent", makePropertyData(std::string("sdi1")));
    sync();
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve); // structural
    EXPECT_EQ(drawPage(), (std::vector<std::string>{"1280", "T", ""}));

    set("dev.ingest.inputCurrent", makePropertyData(std::string("none")));
    sync();
    // "none" names no child under the base, so the scoped text draws empty.
    EXPECT_EQ(drawPage(), (std::vector<std::string>{"", "T", ""}));
    auto& with = dynamic_cast<DrawableCollectionWith&>(*page->drawables.drawables[1]);
    EXPECT_EQ(with.toString(), "DrawableCollectionWith(cfg,c,,Collection[Text(T),])");
}

} // namespace
