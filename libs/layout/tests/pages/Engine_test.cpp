/*
 * Tests for Engine's page list: lookup by name, loading layouts from XML files, and replacing the
 * whole list with swapPages. The fixture's makePage registers pages with the engine, and every
 * failed load must leave that list untouched. Load failures arrive as boost property_tree
 * xml_parser_error, whose message begins with the file path and, where one applies, a line number
 * in parentheses. The nesting tests write generated XML to a temporary directory and check one
 * depth bound for both layout elements and unknown ones. A last test runs lookups on a second
 * thread while swaps replace the list.
 */
#include <layout/pages/Engine.h>

#include <cstdio>
#include <fstream>

#include <cstdlib>
#include <filesystem>

#include <layout/drawables/DrawableCollectionConditional.h>
#include <layout/reader/NestingDepth.h>
#include <layout/test/LayoutFixture.h>
#include <testkit/TemporaryDirectory.h>

#include <boost/property_tree/xml_parser.hpp>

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
    // Case changes, prefixes, longer names, "~" and the empty string all miss, so a match must be
    // exact.
    for (auto const* name : {"", "Home", "zeta", "hom", "home3", "~"})
        EXPECT_FALSE(engine->findPage(name)) << name;
}

TEST_F(EngineTest, EmptyEngineFindsNothing) {
    EXPECT_FALSE(engine->findPage("home"));
}

TEST_F(EngineTest, FailedLoadKeepsThePages) {
    auto const home = makePage("home");
    testkit::TemporaryDirectory folder("layout");
    std::filesystem::path const dir = folder.path();
    auto const bad = (dir / "bad.xml").string();
    std::ofstream(bad) << "<pages><page name=\"x\"></pages>";

    // The file's errors name it, as the XML reader's own do.
    auto const missing = (dir / "missing.xml").string();
    auto const whatOf = [this](std::string const& path) {
        try {
            engine->load(path);
        } catch (boost::property_tree::xml_parser_error const& e) {
            return std::string(e.what());
        }
        return std::string("no xml_parser_error");
    };
    EXPECT_EQ(whatOf(bad), bad + "(1): unexpected end of data");
    EXPECT_EQ(whatOf(missing), missing + ": cannot open file");
    // Neither failed load replaced the list that held "home".
    EXPECT_EQ(engine->findPage("home"), home);
}

// n elements nested inside one page, each written as open and close.
std::string nestedLayout(std::size_t n, std::string const& open, std::string const& close) {
    std::string xml = "<pages><page name='deep'>\n";
    for (std::size_t i = 0; i < n; ++i)
        xml += open;
    for (std::size_t i = 0; i < n; ++i)
        xml += close;
    return xml + "</page></pages>";
}

TEST_F(EngineTest, TooDeeplyNestedLayoutsAreRefusedNamingTheFile) {
    auto const home = makePage("home");
    testkit::TemporaryDirectory folder("layout");
    std::filesystem::path const dir = folder.path();
    // Root and page take two levels of the bound.
    std::size_t const deepest = layout::kMaxNestingDepth - 2;
    struct Case {
        char const* name;
        std::string xml;
    } const cases[] = {
        // Both overflowed the stack: the first in the layout reader, the
        // second in the XML reader itself.
        {"conditionals", nestedLayout(14500, "<if condition=\"c\">", "</if>")},
        {"unknown elements", nestedLayout(25000, "<x>", "</x>")},
        {"one level too deep", nestedLayout(deepest + 1, "<if condition='c'>", "</if>")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = (dir / "deep.xml").string();
        // Each case overwrites the same file, so the path in the message is the same every time.
        std::ofstream(path) << c.xml;
        try {
            engine->load(path);
            ADD_FAILURE() << "loaded";
        } catch (boost::property_tree::xml_parser_error const& e) {
            // All three cases fail the same way, whether the deep elements are known conditionals
            // or unknown names.
            EXPECT_EQ(std::string(e.what()), path + "(2): elements nested more than 256 deep");
        }
        EXPECT_EQ(engine->findPage("home"), home);
        // A refused file adds no page and keeps the earlier ones.
        EXPECT_FALSE(engine->findPage("deep"));
    }

    // At the bound the layout loads whole.
    auto const path = (dir / "deepest.xml").string();
    std::ofstream(path) << nestedLayout(deepest, "<if condition='c'>", "</if>");
    engine->load(path);
    auto const page = engine->findPage("deep");
    ASSERT_TRUE(page);
    // Walks down the then-branch of each conditional, checking there is exactly one per level, to
    // show no level was dropped at the bound.
    layout::DrawableCollection const* level = &page->drawables;
    for (std::size_t i = 0; i < deepest; ++i) {
        ASSERT_EQ(level->drawables.size(), 1u) << i;
        auto const* conditional =
            dynamic_cast<layout::DrawableCollectionConditional const*>(level->drawables[0].get());
        ASSERT_TRUE(conditional) << i;
        level = &conditional->thenDrawables;
    }
    EXPECT_TRUE(level->drawables.empty());
}

TEST_F(EngineTest, SwapHandsBackTheOldList) {
    auto const home = makePage("home");
    std::vector<std::shared_ptr<layout::Page>> replacement{
        std::make_shared<layout::Page>(engine, "other", "")};
    // swapPages exchanges lists: the engine takes the replacement, and the caller's vector gets
    // the old list back.
    engine->swapPages(replacement);
    ASSERT_EQ(replacement.size(), 1u);
    EXPECT_EQ(replacement[0], home);
    EXPECT_FALSE(engine->findPage("home"));
    EXPECT_TRUE(engine->findPage("other"));
}

TEST_F(EngineTest, LookupsRaceWithSwaps) {
    makePage("home");
    std::atomic<bool> stop{false};
    // Looks up "home" in a loop until stopped, racing the swaps below.
    std::thread reader([&] {
        while (!stop)
            engine->findPage("home");
    });
    for (int i = 0; i < 200; ++i) {
        // Each swapped-in list holds its own "home", so a lookup may find any of them, and the
        // final one must succeed.
        std::vector<std::shared_ptr<layout::Page>> list{std::make_shared<layout::Page>(engine, "home", "")};
        engine->swapPages(list);
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(engine->findPage("home"));
}

} // namespace
