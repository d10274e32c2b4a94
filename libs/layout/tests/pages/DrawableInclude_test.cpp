/*
 * Tests for DrawableInclude, which draws copies of another page's drawables, looked up by name
 * through the engine. The fixture builds page "p". drawPage forces an observe pass before every
 * draw, so the recorded texts show what the copies currently produce. One test covers unknown and
 * self names, redraw marking and reuse of the copy. The other covers an include cycle that stops
 * at a recursion limit.
 */
#include <layout/pages/DrawableInclude.h>

#include <stdexcept>

#include <layout/drawables/DrawableText.h>

#include <layout/test/LayoutFixture.h>
#include <layout/test/RecordingCanvas.h>

namespace {

using namespace layout;
using layout::test::RecordingCanvas;

class DrawableIncludeTest : public layout::test::LayoutFixture {
protected:
    void SetUp() override {
        LayoutFixture::SetUp();
        page = makePage("p");
    }
    // Raising to kRedrawObserve makes this draw run observe, so includes are resolved and texts
    // re-read. Clearing the canvas leaves only this frame's texts.
    std::vector<std::string> drawPage() {
        page->invalidate(kRedrawObserve);
        canvas.clear();
        page->draw(canvas);
        return canvas.texts();
    }
    std::shared_ptr<Page> page;
    RecordingCanvas canvas;
};

TEST_F(DrawableIncludeTest, IncludeCopiesAnotherPage) {
    auto shared = makePage("shared");
    add<DrawableText>(shared, shared, "{{v}}", "", -1);
    set("v", makePropertyData(std::string("one")));
    sync();
    auto& include = add<DrawableInclude>(page, engine.get(), page, "shared");
    add<DrawableInclude>(page, engine.get(), page, "nowhere");
    // Naming its own page draws nothing, as does an unknown name; only "one" is drawn.
    add<DrawableInclude>(page, engine.get(), page, "p"); // itself
    EXPECT_EQ(drawPage(), std::vector<std::string>{"one"});
    EXPECT_EQ(include.toString(), "Include(shared,Collection[Text(one),])");

    // The copies raise the including page.
    page->redrawLevel = kRedrawClean;
    shared->redrawLevel = kRedrawClean;
    set("v", makePropertyData(std::string("two")));
    sync();
    EXPECT_EQ(page->redrawLevel.load(), kRedrawDraw);
    EXPECT_EQ(shared->redrawLevel.load(), kRedrawClean);
    // The pointer is kept so that after the next draw the test can see the copy was not rebuilt.
    auto* const copies = include.copies.drawables[0].get();
    EXPECT_EQ(drawPage(), std::vector<std::string>{"two"});
    EXPECT_EQ(include.copies.drawables[0].get(), copies); // copied once
}

TEST_F(DrawableIncludeTest, IncludeCycleHitsTheRecursionLimit) {
    auto b = makePage("b");
    auto c = makePage("c");
    add<DrawableInclude>(page, engine.get(), page, "b");
    add<DrawableText>(page, page, "after", "", -1);
    add<DrawableInclude>(b, engine.get(), b, "c");
    add<DrawableInclude>(c, engine.get(), c, "b");
    // b and c include each other, so resolving recurses until the limit throws. The error is
    // logged and the text after the include still draws.
    EXPECT_EQ(drawPage(), std::vector<std::string>{"after"}); // logged; the page still draws

    DrawableInclude include(engine.get(), page, "b");
    PropertyEnvironment environment(store.get());
    try {
        include.observe(environment);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "Recursion limit hit");
    }
    // The depth counter is back to zero after the throw, so the environment is left as it was.
    EXPECT_EQ(environment.includeDepth, 0);
}

} // namespace
