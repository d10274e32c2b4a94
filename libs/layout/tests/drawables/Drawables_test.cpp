/*
 * Tests drawables by drawing a page into a RecordingCanvas, which records each text, rect and
 * preview call together with the DrawState at that moment. Setter drawables change that shared
 * state, and every later drawable on the same page sees the change. Text, rect and preview
 * drawables produce the recorded calls. The last tests check the text forms from toString and how
 * clone binds a copy to another page.
 */
#include <layout/drawables/DrawableCollection.h>

#include <layout/drawables/DrawablePreview.h>
#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableSetFill.h>
#include <layout/drawables/DrawableSetTextAnchor.h>
#include <layout/drawables/DrawableSetTextSize.h>
#include <layout/drawables/DrawableSetX.h>
#include <layout/drawables/DrawableSetY.h>
#include <layout/drawables/DrawableText.h>

#include <layout/test/LayoutFixture.h>
#include <layout/test/RecordingCanvas.h>

namespace {

using namespace layout;
using layout::test::CanvasCall;
using layout::test::RecordingCanvas;

class DrawablesTest : public layout::test::LayoutFixture {
protected:
    void SetUp() override {
        LayoutFixture::SetUp();
        page = makePage("p");
    }
    // Sets the page to kRedrawObserve before drawing, so every draw runs at that level whatever an
    // earlier draw left. It then clears the recording and returns only the calls from this draw.
    std::vector<CanvasCall> drawPage() {
        page->redrawLevel = kRedrawObserve;
        canvas.clear();
        page->draw(canvas);
        return canvas.calls;
    }
    std::shared_ptr<Page> page;
    RecordingCanvas canvas;
};

TEST_F(DrawablesTest, SettersLastToTheEndOfThePage) {
    // The three setters come before both texts, and the loop below checks that each text still
    // carries them.
    add<DrawableSetFill>(page, 0xFFFF0000u);
    add<DrawableSetTextAnchor>(page, 1);
    add<DrawableSetTextSize>(page, 20);
    add<DrawableText>(page, page, "one", "", -1);
    add<DrawableText>(page, page, "two", "", 100);
    auto const texts = drawPage();
    ASSERT_EQ(texts.size(), 2u);
    for (auto const& call : texts) {
        EXPECT_EQ(call.state.fill, 0xFFFF0000u);
        EXPECT_EQ(call.state.textAnchor, 1);
        EXPECT_EQ(call.state.textSize, 20);
    }
    // The second text starts where the canvas said the first one ended.
    EXPECT_EQ(texts[1].state.x, 30);
    // The width limit is passed through unchanged; -1 is used where a text has no limit.
    EXPECT_EQ(texts[1].maxWidth, 100);
}

// The flag on SetX and SetY is true for an absolute position and false for a move relative to the
// current one.
TEST_F(DrawablesTest, PositionsAreAbsoluteOrRelative) {
    add<DrawableText>(page, page, "abc", "", -1); // ends at x 30
    add<DrawableSetX>(page, 10, false);
    add<DrawableSetY>(page, 5, true);
    // The rect arguments are width 7, height 8, fill, border colour, border gap 3, border speed
    // 0.5 and border width 2, as the checks below read them back.
    add<DrawableRect>(page, 7, 8, 0xFF00FF00u, 0x80000000u, 3, 0.5f, 2);
    add<DrawableSetX>(page, 10, true);
    add<DrawableSetY>(page, -4, false);
    add<DrawablePreview>(page, page, "hdmi", 320, 200);
    auto const calls = drawPage();
    ASSERT_EQ(calls.size(), 3u);
    auto const& rect = calls[1];
    EXPECT_EQ(rect.kind, CanvasCall::Rect);
    // The rect's x is the text end 30 plus the relative 10, giving 40. Its y is the absolute 5.
    EXPECT_EQ(rect.rect.x, 40);
    EXPECT_EQ(rect.rect.y, 5);
    EXPECT_EQ(rect.rect.w, 7);
    EXPECT_EQ(rect.rect.h, 8);
    EXPECT_EQ(rect.fill, 0xFF00FF00u);
    EXPECT_EQ(rect.border, 0x80000000u);
    EXPECT_EQ(rect.borderWidth, 2);
    EXPECT_EQ(rect.borderGap, 3);
    EXPECT_FLOAT_EQ(rect.borderSpeed, 0.5f);
    auto const& preview = calls[2];
    EXPECT_EQ(preview.kind, CanvasCall::Preview);
    EXPECT_EQ(preview.rect.x, 10);
    // The preview's x is the absolute 10. Its y is the earlier 5 moved by -4, giving 1.
    EXPECT_EQ(preview.rect.y, 1);
    EXPECT_EQ(preview.rect.w, 320);
    EXPECT_EQ(preview.text, "hdmi");
}

// The absolute set gives INT_MAX. The relative move by INT_MAX then wraps: 2147483647 + 2147483647
// = 4294967294, which is -2 in 32 bits.
TEST_F(DrawablesTest, RelativeMovesWrapInsteadOfOverflowing) {
    add<DrawableSetX>(page, 2147483647, true);
    add<DrawableSetX>(page, 2147483647, false);
    add<DrawableRect>(page, 1, 1, 0u, 0u, 0, 0.f, 0);
    auto const calls = drawPage();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect.x, -2);
}

// Matches of the split text are taken left to right without overlap. So "a|||b" split on "||"
// becomes "a", then "|b". An empty split leaves the text unchanged, and a lone separator becomes a
// single newline.
TEST_F(DrawablesTest, SplitBreaksLines) {
    struct Case {
        char const* text;
        char const* split;
        char const* drawn;
    } const cases[] = {
        {"a|b|c", "|", "a\nb\nc"}, {"a||||b", "||", "a\n\nb"}, {"a|||b", "||", "a\n|b"},
        {"a|b", "", "a|b"},        {"|", "|", "\n"},
    };
    for (auto const& c : cases)
        add<DrawableText>(page, page, c.text, c.split, -1);
    std::vector<std::string> expected;
    for (auto const& c : cases)
        expected.push_back(c.drawn);
    drawPage();
    EXPECT_EQ(canvas.texts(), expected);
}

// A preview with an empty input name follows dev.ingest.inputCurrent. While that property is
// missing, it draws an empty name and prints as "Preview()".
TEST_F(DrawablesTest, PreviewFollowsTheCurrentInput) {
    auto& fixed = add<DrawablePreview>(page, page, "sdi1", 10, 10);
    auto& current = add<DrawablePreview>(page, page, "", 10, 10);
    drawPage();
    EXPECT_EQ(canvas.callsOf(CanvasCall::Preview)[1].text, "");
    EXPECT_EQ(current.toString(), "Preview()");

    set("dev.ingest.inputCurrent", makePropertyData(std::string("hdmi")));
    sync();
    EXPECT_EQ(page->redrawLevel.load(), kRedrawObserve); // created below a partly resolved path
    drawPage();
    EXPECT_EQ(canvas.callsOf(CanvasCall::Preview)[0].text, "sdi1");
    EXPECT_EQ(canvas.callsOf(CanvasCall::Preview)[1].text, "hdmi");
    EXPECT_EQ(current.toString(), "Preview(hdmi)");
    EXPECT_EQ(fixed.toString(), "Preview(sdi1)");

    // A change of the current input redraws even the fixed preview's page.
    set("dev.ingest.inputCurrent", makePropertyData(std::string("dp")));
    sync();
    // The path was resolved by the earlier change, so this change only raises the page to
    // kRedrawDraw.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawDraw);
}

// SetX and SetY print the same "SetValue" form whether absolute or relative. SetFill prints a
// 0xAARRGGBB value as #rrggbbaa, so 0x80FF0000 becomes "#ff000080". A collection prints each child
// followed by a comma.
TEST_F(DrawablesTest, TextForms) {
    DrawableCollection empty;
    EXPECT_EQ(empty.toString(), "Collection[]");
    DrawableCollection two;
    two.add(std::make_unique<DrawableRect>(1, 1, 0u, 0u, 0, 0.f, 0));
    two.add(std::make_unique<DrawableText>(page, "Hi", "|", -1));
    EXPECT_EQ(two.toString(), "Collection[Rect(),Text(Hi),]");

    struct Case {
        std::unique_ptr<DrawableBase> drawable;
        char const* text;
    };
    Case cases[] = {
        {std::make_unique<DrawableSetX>(-5, true), "SetValue(-5)"},
        {std::make_unique<DrawableSetX>(-5, false), "SetValue(-5)"},
        {std::make_unique<DrawableSetY>(-5, true), "SetValue(-5)"},
        {std::make_unique<DrawableSetY>(7, false), "SetValue(7)"},
        {std::make_unique<DrawableSetFill>(0x80FF0000u), "SetFill(#ff000080)"},
        {std::make_unique<DrawableSetTextAnchor>(2), "SetTextAnchor(2)"},
        {std::make_unique<DrawableSetTextSize>(18), "SetTextSize(18)"},
        {std::make_unique<DrawableText>(page, "a|b", "|", -1), "Text(a|b)"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.drawable->toString(), c.text);
        // None of these forms depends on bound properties, so the clone prints the same text as
        // the original.
        EXPECT_EQ(c.drawable->clone(page)->toString(), c.text);
    }
}

// A text that is bound prints with its placeholders filled in. A clone made for another page
// prints with them empty until that page draws it and binds it.
TEST_F(DrawablesTest, CloneMakesUnboundCopiesForAnotherPage) {
    set("name", makePropertyData(std::string("zephra")));
    sync();
    auto& text = add<DrawableText>(page, page, "Hi {{name}}", "", 50);
    drawPage();
    EXPECT_EQ(canvas.texts(), std::vector<std::string>{"Hi zephra"});

    auto other = makePage("q");
    auto copy = text.clone(other);
    auto& copied = dynamic_cast<DrawableText&>(*copy);
    EXPECT_EQ(copied.page.lock(), other);
    EXPECT_EQ(copied.maxWidth, 50);
    EXPECT_EQ(copied.toString(), "Text(Hi )"); // not bound yet
    other->drawables.add(std::move(copy));
    other->redrawLevel = kRedrawObserve;
    canvas.clear();
    other->draw(canvas);
    EXPECT_EQ(canvas.texts(), std::vector<std::string>{"Hi zephra"});

    // Changes raise the page the copy belongs to.
    page->redrawLevel = kRedrawClean;
    other->redrawLevel = kRedrawClean;
    set("name", makePropertyData(std::string("z")));
    sync();
    EXPECT_EQ(other->redrawLevel.load(), kRedrawDraw);
    // Both texts observe "name", so one change raises both the original's page and the copy's
    // page.
    EXPECT_EQ(page->redrawLevel.load(), kRedrawDraw);
}

} // namespace
