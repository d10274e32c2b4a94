/*
 * Tests for Page: its atomic redrawLevel and its draw. The level is raised by invalidate and by
 * property observers, and lowered by draw. The levels are ordered kRedrawClean, kRedrawDraw,
 * kRedrawObserve, and invalidate only ever raises the level. A change to a plainly bound path asks
 * for kRedrawDraw. A change to a structural binding, or any removal, asks for kRedrawObserve. Draw
 * runs the drawables' observe pass only at kRedrawObserve, then draws them from a fresh canvas
 * state. Other tests cover pages that outlive their engine, observers that outlive their page,
 * drawables that throw, and RecordingCanvas::drawFrame.
 */
#include <layout/pages/Page.h>

#include <thread>

#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableText.h>

#include <layout/test/LayoutFixture.h>
#include <layout/test/RecordingCanvas.h>
#include <zarn/test/LogCapture.h>

namespace {

using layout::kRedrawClean;
using layout::kRedrawDraw;
using layout::kRedrawObserve;
using layout::Page;
using layout::test::CanvasCall;
using layout::test::HookDrawable;
using layout::test::RecordingCanvas;

class PageTest : public layout::test::LayoutFixture {
protected:
    // Binds an observer of path to page as the drawables do.
    std::shared_ptr<PropertyObserver> bind(std::shared_ptr<Page> const& page, std::string path,
                                           bool structural) {
        // The caller keeps the observer; the test below holds it past the page so its callback can
        // still fire.
        auto observer = std::make_shared<PropertyObserver>(std::move(path));
        PropertyEnvironment environment(store.get());
        Page::updateObserver(page, observer, environment, structural);
        return observer;
    }
};

TEST_F(PageTest, InvalidateKeepsTheMaximum) {
    auto page = makePage("p");
    struct Case {
        int start, raise, end;
    } const cases[] = {{kRedrawClean, kRedrawDraw, kRedrawDraw},
                       {kRedrawDraw, kRedrawObserve, kRedrawObserve},
                       {kRedrawObserve, kRedrawDraw, kRedrawObserve},
                       {kRedrawClean, kRedrawObserve, kRedrawObserve},
                       {kRedrawDraw, kRedrawDraw, kRedrawDraw}};
    // Each case expects the larger of start and raise. For example, kRedrawObserve raised by
    // kRedrawDraw stays kRedrawObserve.
    for (auto const& c : cases) {
        page->redrawLevel = c.start;
        page->invalidate(c.raise);
        EXPECT_EQ(page->redrawLevel.load(), c.end) << c.start << " " << c.raise;
    }
}

TEST_F(PageTest, ChangesRaiseTheLevel) {
    set("a.x", makePropertyData(int64_t(1)));
    set("a.y", makePropertyData(int64_t(1)));
    sync();
    auto page = makePage("p");
    auto plain = bind(page, "a.x", false);
    auto structural = bind(page, "a.y", true);
    // Binding alone raises nothing.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawClean);

    set("a.x", makePropertyData(int64_t(2)));
    sync();
    // A value change on a plain binding asks for a redraw only.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawDraw);

    page->redrawLevel = kRedrawClean;
    set("a.y", makePropertyData(int64_t(2)));
    sync();
    // The same change on a structural binding asks for observe.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve);

    page->redrawLevel = kRedrawClean;
    remove("a.x");
    sync();
    // Removing a path asks for observe even when it was bound plainly.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve);
}

TEST_F(PageTest, CallbackAfterThePageIsGoneDoesNothing) {
    set("a", makePropertyData(int64_t(1)));
    sync();
    std::weak_ptr<Page> weak;
    std::shared_ptr<PropertyObserver> observer;
    {
        // Made directly rather than through makePage, so this block holds the only reference and
        // the page expires at its end.
        auto page = std::make_shared<Page>(engine, "gone", "");
        weak = page;
        observer = bind(page, "a", true);
    }
    // The observer is still held, so the next change fires its callback against the expired page.
    EXPECT_TRUE(weak.expired());
    set("a", makePropertyData(int64_t(2)));
    sync(); // the callback ran against an expired page and must not crash
    EXPECT_TRUE(weak.expired());
}

TEST_F(PageTest, NullObserverIsIgnored) {
    auto page = makePage("p");
    PropertyEnvironment environment(store.get());
    // A null observer binds nothing and leaves the level clean.
    Page::updateObserver(page, nullptr, environment, true);
    EXPECT_EQ(page->redrawLevel.load(), kRedrawClean);
}

// A change the flush reports while the page is being observed must survive
// the level reset at the end of observe.
TEST_F(PageTest, RaiseDuringObserveIsKept) {
    set("a", makePropertyData(int64_t(1)));
    sync();
    auto page = makePage("p");
    add<layout::DrawableText>(page, page, "{{a}}", "", -1);
    auto& hook = add<HookDrawable>(page);
    int observed = 0;
    // Removing "a" mid-observe raises the level while draw is still running.
    hook.onObserve = [&] {
        ++observed;
        remove("a"); // level 2 from the worker thread, mid-observe
        sync();
    };
    page->redrawLevel = kRedrawObserve;
    RecordingCanvas canvas;
    page->draw(canvas);
    EXPECT_EQ(observed, 1);
    // That raise survives the end of draw instead of being cleared, so the next draw observes
    // again.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve);
    page->draw(canvas);
    EXPECT_EQ(observed, 2);
}

TEST_F(PageTest, DrawStartsFromAFreshState) {
    auto page = makePage("p");
    add<layout::DrawableText>(page, page, "ab", "", -1);
    add<layout::DrawableRect>(page, 5, 6, 0xFF000000u, 0u, 0, 0.f, 0);
    RecordingCanvas canvas;
    for (int frame = 0; frame < 2; ++frame) {
        canvas.clear();
        page->draw(canvas);
        // Exactly one text call and one rect call are recorded each frame.
        ASSERT_EQ(canvas.calls.size(), 2u);
        auto const& text = canvas.calls[0];
        EXPECT_EQ(text.kind, CanvasCall::Text);
        // The second frame sees the same starting state as the first. Draw resets position, fill,
        // anchor and text size rather than carrying over the previous frame's changes.
        EXPECT_EQ(text.state.x, 0);
        EXPECT_EQ(text.state.y, 0);
        EXPECT_EQ(text.state.fill, 0xFFFFFFFFu);
        EXPECT_EQ(text.state.textAnchor, 0);
        EXPECT_EQ(text.state.textSize, 32);
        EXPECT_EQ(text.maxWidth, -1);
        EXPECT_TRUE(text.fromLayout);
        EXPECT_EQ(canvas.calls[1].rect.x, 20); // the rect continues where the text ended
    }
}

TEST_F(PageTest, ObserveRunsOnlyAtLevelTwo) {
    auto page = makePage("p");
    auto& hook = add<HookDrawable>(page);
    int observed = 0;
    hook.onObserve = [&] { ++observed; };
    RecordingCanvas canvas;
    // At kRedrawClean and kRedrawDraw the page draws without observing, and both end clean.
    for (int level : {kRedrawClean, kRedrawDraw}) {
        page->redrawLevel = level;
        page->draw(canvas);
        EXPECT_EQ(page->redrawLevel.load(), kRedrawClean);
    }
    EXPECT_EQ(observed, 0);
    page->redrawLevel = kRedrawObserve;
    page->draw(canvas);
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(page->redrawLevel.load(), kRedrawClean);
}

TEST_F(PageTest, ThrowingDrawableStopsObserveButThePageDraws) {
    set("a", makePropertyData(std::string("A")));
    set("b", makePropertyData(std::string("B")));
    sync();
    auto page = makePage("p");
    add<layout::DrawableText>(page, page, "{{a}}", "", -1);
    auto& hook = add<HookDrawable>(page);
    int observed = 0;
    hook.onObserve = [&] {
        ++observed;
        // The throw aborts the observe pass at the hook, so drawables after it are not observed.
        throw std::runtime_error("boom");
    };
    add<layout::DrawableText>(page, page, "{{b}}", "", -1);
    page->redrawLevel = kRedrawObserve;
    RecordingCanvas canvas;
    {
        zarn::test::LogCapture log(4);
        page->draw(canvas);
        // The error is logged with the page name and the thrown message.
        EXPECT_TRUE(log.contains("[Layout] 'p' - boom")) << log.text();
    }
    // "{{a}}" came before the hook and was observed; "{{b}}" came after it and draws empty.
    EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"A", ""}));
    EXPECT_EQ(page->redrawLevel.load(), kRedrawClean);

    page->invalidate(kRedrawDraw);
    page->draw(canvas);
    // A draw-level redraw does not observe, so the hook ran only once.
    EXPECT_EQ(observed, 1);
}

TEST_F(PageTest, PageOfADestroyedEngineStillDraws) {
    auto page = makePage("p");
    add<layout::DrawableText>(page, page, "x", "", -1);
    auto& hook = add<HookDrawable>(page);
    int observed = 0;
    hook.onObserve = [&] { ++observed; };
    // With the fixture's list cleared and the engine reset, nothing else keeps the engine alive.
    pages.clear();
    engine.reset();
    page->redrawLevel = kRedrawObserve;
    RecordingCanvas canvas;
    page->draw(canvas);
    EXPECT_EQ(canvas.texts(), std::vector<std::string>{"x"});
    EXPECT_EQ(observed, 0);
    // Without an engine the page still draws but skips observe and keeps its kRedrawObserve level.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve);
}

TEST_F(PageTest, FrameDrawsCurrentThenMenuPage) {
    auto home = makePage("home");
    add<layout::DrawableText>(home, home, "home", "", -1);
    auto menu = makePage("menu");
    add<layout::DrawableText>(menu, menu, "menu", "", -1);
    RecordingCanvas canvas;

    // With no pages the frame is only a begin, carrying fill 0, and an end.
    canvas.drawFrame(nullptr, nullptr);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].kind, CanvasCall::BeginFrame);
    EXPECT_EQ(canvas.calls[0].fill, 0u);
    EXPECT_EQ(canvas.calls[1].kind, CanvasCall::EndFrame);

    canvas.clear();
    canvas.drawFrame(home, menu);
    EXPECT_EQ(canvas.texts(), (std::vector<std::string>{"home", "menu"}));
    EXPECT_EQ(canvas.calls.front().kind, CanvasCall::BeginFrame);
    EXPECT_EQ(canvas.calls.back().kind, CanvasCall::EndFrame);
    // The menu page starts from its own fresh state.
    EXPECT_EQ(canvas.callsOf(CanvasCall::Text)[1].state.x, 0);

    canvas.clear();
    // A null current page still lets the menu page draw.
    canvas.drawFrame(nullptr, menu);
    EXPECT_EQ(canvas.texts(), std::vector<std::string>{"menu"});
}

} // namespace
