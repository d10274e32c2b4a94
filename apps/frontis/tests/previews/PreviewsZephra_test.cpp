#include <previews/PreviewsZephra.h>

#include <previewstest/PreviewInputs.h>

#include <layout/test/TestTree.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using layout::test::TestTree;

TEST(PreviewsZephra, ListenersRunNewestFirstAndGoByTheirHandle) {
    TestTree tree;
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 3);
    auto const previews = PreviewsZephra::create(tree.store);
    previewstest::bindInputs(*previews);

    std::string calls;
    auto token = std::make_shared<int>(0);
    auto const a = previews->addListener([&calls, token] { calls += 'a'; });
    // A listener may look a slot up: that takes the inputs mutex inside the listener mutex.
    auto const b = previews->addListener([&] { calls += std::to_string(previews->previewSlot("hdmi")); });
    auto const c = previews->addListener([&calls] { calls += 'c'; });
    EXPECT_EQ((std::set<PreviewsZephra::ListenerHandle>{a, b, c}).size(), 3u);

    previews->notifyListeners();
    EXPECT_EQ(calls, "c3a");

    calls.clear();
    previews->removeListener(b);
    previews->removeListener(b);     // gone already
    previews->removeListener(c + 1); // never given out
    previews->notifyListeners();
    EXPECT_EQ(calls, "ca");

    calls.clear();
    EXPECT_EQ(token.use_count(), 2);
    previews->removeListener(a); // the last one: its callback is destroyed with it
    EXPECT_EQ(token.use_count(), 1);
    previews->notifyListeners();
    EXPECT_EQ(calls, "c");
}

TEST(PreviewsZephra, SlotOfAnInputIsItsPreviewSlotValue) {
    TestTree tree;
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 3);
    tree.set("dev.ingest.inputs.far.previewSlot", 9); // no range check
    tree.set("dev.ingest.inputs.below.previewSlot", -2);
    tree.set("dev.ingest.inputs.wide.previewSlot", (std::int64_t(1) << 32) + 5); // cut to 32 bits
    tree.set("dev.ingest.inputs.text.previewSlot", std::string("two"));          // integer form of a text
    tree.node("dev.ingest.inputs.empty.previewSlot");                            // no value
    tree.set("dev.ingest.inputs.none.w", 1920);                                  // no previewSlot at all
    auto const previews = PreviewsZephra::create(tree.store);
    previewstest::bindInputs(*previews);

    struct Case {
        char const* input;
        int slot;
    } const cases[] = {
        {"hdmi", 3},   {"far", 9},   {"below", -2},   {"wide", 5}, {"text", 0},
        {"empty", -1}, {"none", -1}, {"unknown", -1}, {"", -1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(previews->previewSlot(c.input), c.slot) << c.input;

    // The value is read when asked for, not when bound.
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 5);
    EXPECT_EQ(previews->previewSlot("hdmi"), 5);
}

} // namespace
