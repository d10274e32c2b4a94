/*
 * Tests page lookup, loading and list swapping on the fixture's engine, with pages made by
 * makePage from LayoutFixture. Lookup is exact and case-sensitive. A load that fails, whether the
 * file is malformed or missing, leaves the current pages in place. swapPages exchanges lists with
 * its caller, and lookups may run on another thread while swaps happen.
 */
#include <layout/core/Engine.h>

#include <cstdio>
#include <fstream>

#include <cstdlib>
#include <filesystem>

#include <layout/test/LayoutFixture.h>

namespace {

class EngineTest : public layout::test::LayoutFixture {};

TEST_F(EngineTest, FindsPagesByExactName) {
    for (auto const* name : {"home", "menu", "Zeta", "a", "home2"})
        makePage(name);
    for (auto const* name : {"home", "menu", "Zeta", "a", "home2"}) {
        auto const page = engine->findPage(name);
        ASSERT_TRUE(page) << name;
        EXPECT_EQ(page->name, name);
    }
    // Each miss differs only slightly from a stored name: empty, another case, a prefix, an extra
    // digit, or a character that is never used.
    for (auto const* name : {"", "Home", "zeta", "hom", "home3", "~"})
        EXPECT_FALSE(engine->findPage(name)) << name;
}

TEST_F(EngineTest, EmptyEngineFindsNothing) {
    EXPECT_FALSE(engine->findPage("home"));
}

TEST_F(EngineTest, FailedLoadKeepsThePages) {
    auto const home = makePage("home");
    std::string pattern = (std::filesystem::temp_directory_path() / "layout-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path const dir(pattern);
    auto const bad = (dir / "bad.xml").string();
    // The page element is never closed, so the file is malformed XML.
    std::ofstream(bad) << "<pages><page name=\"x\"></pages>";

    EXPECT_ANY_THROW(engine->load(bad));
    EXPECT_ANY_THROW(engine->load((dir / "missing.xml").string()));
    // Neither failed load replaced the list: the same shared pointer is still found.
    EXPECT_EQ(engine->findPage("home"), home);
    std::filesystem::remove_all(dir);
}

TEST_F(EngineTest, SwapHandsBackTheOldList) {
    auto const home = makePage("home");
    std::vector<std::shared_ptr<layout::Page>> replacement{
        std::make_shared<layout::Page>(engine, "other", "")};
    // The vector is passed by reference and comes back holding the list the engine had before.
    engine->swapPages(replacement);
    ASSERT_EQ(replacement.size(), 1u);
    EXPECT_EQ(replacement[0], home);
    EXPECT_FALSE(engine->findPage("home"));
    EXPECT_TRUE(engine->findPage("other"));
}

// A reader thread calls findPage while the main thread swaps 200 times. Every new list holds a
// "home" page, so the final lookup must succeed.
TEST_F(EngineTest, LookupsRaceWithSwaps) {
    makePage("home");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            engine->findPage("home");
    });
    for (int i = 0; i < 200; ++i) {
        std::vector<std::shared_ptr<layout::Page>> list{std::make_shared<layout::Page>(engine, "home", "")};
        engine->swapPages(list);
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(engine->findPage("home"));
}

} // namespace
