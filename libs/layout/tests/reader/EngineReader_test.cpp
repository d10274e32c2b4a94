/*
 * Checks how Engine turns a pages XML tree into pages. Each case writes XML text, parses it with
 * the Boost reader into a ptree, and hands it to parsePages or load. It then inspects the
 * resulting pages through findPage and the drawables' toString, or by casting drawables to their
 * concrete types. The Reader fixture keeps one engine for the whole case, so each later read
 * either replaces or keeps the pages of earlier ones. LogCapture collects the warnings the reader
 * logs for elements it drops. ReaderFiles adds a temporary folder so load can be given real files,
 * including broken and missing ones.
 */
#include <layout/pages/Engine.h>

#include <layout/drawables/DrawableCollectionConditional.h>
#include <layout/drawables/DrawableCollectionLoop.h>
#include <layout/drawables/DrawableCollectionWith.h>
#include <layout/drawables/DrawablePreview.h>
#include <layout/drawables/DrawableRect.h>
#include <layout/drawables/DrawableText.h>
#include <layout/menu/DrawableCollectionMenu.h>
#include <layout/menu/Menu.h>
#include <layout/pages/Page.h>

#include <properties/PropertyObserver.h>

#include <testkit/TemporaryDirectory.h>
#include <zarn/test/LogCapture.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

namespace {

using boost::property_tree::ptree;
using zarn::test::LogCapture;

// Parses with no flags, so comments stay in the tree as <xmlcomment> children and text keeps its
// leading and trailing whitespace; the style and raw-text cases depend on that. A syntax error
// throws xml_parser_error.
ptree parseXml(std::string const& xml) {
    std::istringstream in(xml);
    ptree tree;
    boost::property_tree::read_xml(in, tree, 0);
    return tree;
}

class Reader : public ::testing::Test {
protected:
    // The engine gets a null store, so these cases look only at the parsed structure, never at
    // live property values.
    std::shared_ptr<layout::Engine> engine = std::make_shared<layout::Engine>(nullptr);

    void read(std::string const& xml) { engine->parsePages(parseXml(xml)); }

    // Records a failure when the page is absent but still returns the null pointer, so callers
    // must check it before use.
    std::shared_ptr<layout::Page> page(std::string const& name) {
        auto p = engine->findPage(name);
        EXPECT_TRUE(p) << "no page " << name;
        return p;
    }

    // Gives an empty string for a missing page, so a comparison fails rather than dereferencing
    // null.
    std::string drawables(std::string const& name) {
        auto const p = page(name);
        return p ? p->drawables.toString() : std::string();
    }

    // Null when the page is missing, the index is past the end, or the drawable there is not a T;
    // callers assert on the result.
    template <class T> T* drawable(std::string const& name, std::size_t index) {
        auto const p = page(name);
        if (!p || index >= p->drawables.drawables.size())
            return nullptr;
        return dynamic_cast<T*>(p->drawables.drawables[index].get());
    }
};

// Runs f and returns what() of an E it throws, or "no exception" when it returns normally; an
// exception of any other type passes through and fails the case.
template <class E> std::string whatOf(std::function<void()> const& f) {
    try {
        f();
    } catch (E const& e) {
        return e.what();
    }
    return "no exception";
}

// A root other than pages throws ptree_bad_path naming the pages node. An empty pages root yields
// no pages, and comments and unknown children beside the pages are skipped.
TEST_F(Reader, RootMustBePagesAndMayBeEmpty) {
    EXPECT_EQ(
        whatOf<boost::property_tree::ptree_bad_path>([&] { read("<layout><page name='a'/></layout>"); }),
        "No such node (pages)");
    read("<pages/>");
    EXPECT_FALSE(engine->findPage("a"));
    read("<pages><!-- c --><page name='a'/><junk/></pages>");
    EXPECT_TRUE(engine->findPage("a"));
}

// Element names such as PAGE, Rect and IF match without case and log nothing, but Name is not
// name: it fails the whole read, for pages and styles alike, and the pages from the earlier read
// stay.
TEST_F(Reader, ElementNamesIgnoreCaseAttributeNamesDoNot) {
    LogCapture log;
    read("<pages><PAGE name='a'><Rect w='1' h='2'/><IF condition='x'><TEXT>t</TEXT></IF>"
         "<rect/><ELSE><rect/></ELSE></PAGE></pages>");
    EXPECT_EQ(drawables("a"), "Collection[Rect(),Conditional(x,false,Collection[Rect(),]),Rect(),]");
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(whatOf<boost::property_tree::ptree_bad_path>([&] { read("<pages><page Name='b'/></pages>"); }),
              "No such node (<xmlattr>.name)");
    EXPECT_EQ(whatOf<boost::property_tree::ptree_bad_path>(
                  [&] { read("<pages><styles><style Name='s'>1</style></styles></pages>"); }),
              "No such node (<xmlattr>.name)");
    EXPECT_TRUE(engine->findPage("a")) << "a failed read keeps the pages";
}

TEST_F(Reader, FirstPageOfANameWinsAndLinksGoToTheLastInNameOrder) {
    LogCapture log;
    // Of the two pages named dup only the first is kept, yet the second is still parsed, which is
    // why its bogus child is logged. Dup is a separate page because page names compare with case.
    // Both x and y name z as next; z.prev ends up y, the later of the two in name order, and x has
    // no prev because nothing points at it.
    read("<pages>"
         "<page name='dup'><rect/></page><page name='dup'><text>second</text><bogus/></page>"
         "<page name='Dup'/>"
         "<page name='x' next='z'/><page name='y' next='z'/><page name='z'/><page name='w' next='none'/>"
         "</pages>");
    EXPECT_EQ(drawables("dup"), "Collection[Rect(),]");
    EXPECT_TRUE(log.contains("[Layout] Unknown node 'bogus'")) << "the dropped page was still read";
    EXPECT_TRUE(engine->findPage("Dup"));
    EXPECT_EQ(page("z")->prev, "y");
    EXPECT_EQ(page("x")->prev, "");
    EXPECT_EQ(page("x")->next, "z");
    // A page built by the reader starts at redraw level kRedrawObserve.
    EXPECT_EQ(page("x")->redrawLevel.load(), layout::kRedrawObserve);
}

TEST_F(Reader, StylesApplyOnlyToLaterPagesFirstDefinitionWins) {
    LogCapture log;
    // A style reference resolves only against styles declared earlier in the document. The page
    // before the styles block finds no red and gets empty text. It then logs the color failure and
    // keeps the default white fill. Style names match without case and the first of red and RED
    // wins, so @Red gives #f00. The ws style keeps its spaces and line break because parseXml does
    // not trim.
    read("<pages>"
         "<page name='before'><rect fill='@red'/></page>"
         "<styles><style name='red'>#f00</style><style name='RED'>#00f</style>"
         "<style name='ws'> a\n b </style><other/></styles>"
         "<page name='after'><rect fill='@Red'/><text split='@ws'>x</text></page>"
         "</pages>");
    auto* const before = drawable<layout::DrawableRect>("before", 0);
    auto* const after = drawable<layout::DrawableRect>("after", 0);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->fill, 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("[Layouts] Failed to parse color ''")) << log.text();
    EXPECT_EQ(after->fill, 0xFFFF0000u);
    auto* const text = drawable<layout::DrawableText>("after", 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->split, " a\n b ");
}

TEST_F(Reader, ElsePairsWithThePendingConditionalOrLoop) {
    LogCapture log;
    // The first else pairs with the if across a rect and a comment. The second else has nothing
    // left to pair with, and the else after the unless and its text is dropped too. Both are
    // logged as missing a condition and none of the lost text appears. The else after the for
    // becomes the loop's else branch.
    read("<pages><page name='p'>"
         "<if condition='a'><rect/></if><rect/><!-- c --><else><text>e1</text></else>"
         "<else><text>lost1</text></else>"
         "<unless condition='b'/><text>t</text><else><text>lost2</text></else>"
         "<for each='list' as='item key'><text>i</text></for><else><text>empty</text></else>"
         "</page></pages>");
    auto const p = page("p");
    ASSERT_TRUE(p);
    // Five drawables remain: the if, the rect, the unless, the text and the loop.
    ASSERT_EQ(p->drawables.drawables.size(), 5u);
    auto* const conditional =
        dynamic_cast<layout::DrawableCollectionConditional*>(p->drawables.drawables[0].get());
    ASSERT_TRUE(conditional);
    EXPECT_EQ(conditional->elseDrawables.toString(), "Collection[Text(e1),]");
    auto* const loop = dynamic_cast<layout::DrawableCollectionLoop*>(p->drawables.drawables[4].get());
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->elseDrawables.toString(), "Collection[Text(empty),]");
    EXPECT_EQ(loop->itemName, "item");
    EXPECT_EQ(loop->keyName, "key");
    std::string const text = log.text();
    std::size_t count = 0;
    // Counts every occurrence of the warning by restarting the search one past the previous hit.
    for (auto at = text.find("[Layout] Missing condition for 'else'"); at != std::string::npos;
         at = text.find("[Layout] Missing condition for 'else'", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;
    EXPECT_EQ(p->drawables.toString().find("lost"), std::string::npos);
}

// Each as value is split on whitespace into item and key. A tab separates like a space, a third
// word is ignored, and leading whitespace leaves both names empty.
TEST_F(Reader, LoopNamesSplitFromAs) {
    struct Case {
        char const* as;
        char const* item;
        char const* key;
    } const cases[] = {
        {"input", "input", ""}, {"input key", "input", "key"}, {"a \t b c", "a", "b"}, {" input key", "", ""},
        {"", "", ""},           {"a\xc3\xa9 b", "a", ""},
    };
    for (auto const& c : cases) {
        ptree doc;
        ptree& p = doc.add("pages.page", "");
        p.put("<xmlattr>.name", "p");
        p.add("for.<xmlattr>.as", c.as);
        // Each round builds the ptree directly and reparses into the same engine, so page p is
        // replaced and index 0 is that round's loop.
        engine->parsePages(doc);
        auto* const loop = drawable<layout::DrawableCollectionLoop>("p", 0);
        ASSERT_TRUE(loop) << c.as;
        EXPECT_EQ(loop->itemName, c.item) << c.as;
        EXPECT_EQ(loop->keyName, c.key) << c.as;
    }
}

TEST_F(Reader, MisplacedElementsAreLoggedAndSkipped) {
    LogCapture log;
    // A background element is unknown inside a page. Includes without a page or with an empty one
    // leave no drawable, while the include of q survives with an empty collection. A rect inside a
    // menu is logged and skipped, but the bare item is kept.
    read("<pages><page name='p'><background><rect/></background><include/><include page=''/>"
         "<include page='q'/><menu><rect/><item/></menu></page></pages>");
    EXPECT_TRUE(log.contains("[Layout] Unknown node 'background'"));
    EXPECT_TRUE(log.contains("[Layout] Menu expected item found 'rect'"));
    EXPECT_EQ(drawables("p"),
              "Collection[Include(q,Collection[]),DrawableCollectionMenu([{Collection[],Collection[]}]),]");
}

TEST_F(Reader, AttributesReachTheirDrawablesWithTheirDefaults) {
    // Unset attributes fall back to a 320 by 200 size, white fill, no line and a line speed of
    // 0.001. Set attributes arrive as given: rgb(1,2,3) becomes 0xFF010203 and the short #0f0
    // becomes opaque 0xFF00FF00. The with element keeps its in path, binds its observer to the
    // value path and stores the as name as its scope name.
    read("<pages><page name='p'>"
         "<rect/><preview/><with in='dev.ingest.inputs' value='dev.ingest.inputCurrent' as='input'/>"
         "<rect w='5' h='6' fill='rgb(1,2,3)' line='#0f0' line-width='2' line-gap='3' line-speed='0.5'/>"
         "<preview w='7' h='8' input='hdmi'/>"
         "</page></pages>");
    auto* const plain = drawable<layout::DrawableRect>("p", 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::make_tuple(plain->w, plain->h, plain->fill, plain->line, plain->lineWidth, plain->lineGap),
              std::make_tuple(320, 200, 0xFFFFFFFFu, 0u, 0, 0));
    EXPECT_EQ(plain->lineSpeed, 0.001f);
    auto* const preview = drawable<layout::DrawablePreview>("p", 1);
    ASSERT_TRUE(preview);
    EXPECT_EQ(std::make_tuple(preview->w, preview->h, preview->input),
              std::make_tuple(320, 200, std::string()));
    auto* const with = drawable<layout::DrawableCollectionWith>("p", 2);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->observer->path(), "dev.ingest.inputCurrent");
    EXPECT_EQ(with->inPath, "dev.ingest.inputs");
    EXPECT_EQ(with->scopeName, "input");
    auto* const rect = drawable<layout::DrawableRect>("p", 3);
    ASSERT_TRUE(rect);
    EXPECT_EQ(std::make_tuple(rect->w, rect->h, rect->fill, rect->line, rect->lineWidth, rect->lineGap),
              std::make_tuple(5, 6, 0xFF010203u, 0xFF00FF00u, 2, 3));
    EXPECT_EQ(rect->lineSpeed, 0.5f);
    auto* const named = drawable<layout::DrawablePreview>("p", 4);
    ASSERT_TRUE(named);
    EXPECT_EQ(std::make_tuple(named->w, named->h, named->input), std::make_tuple(7, 8, std::string("hdmi")));
}

TEST_F(Reader, TextContentIsTakenRaw) {
    read("<pages><page name='p'><text x='+3'>  Hello\n  {{a.b}} </text></page></pages>");
    // The text sits at index 1 because the x attribute puts a drawable in front of it. Its content
    // keeps the leading spaces, the line break and the placeholder braces untouched.
    auto* const text = drawable<layout::DrawableText>("p", 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "  Hello\n  {{a.b}} ");
}

TEST_F(Reader, BadNumbersAbortTheRead) {
    read("<pages><page name='old'/></pages>");
    // Each snippet holds a number that lexical_cast cannot read whole: empty text, a word, a unit
    // suffix, a fraction for an integer, a cut-off exponent or a leading space. The cast exception
    // escapes the read, and the pages from the earlier read stay with no trace of the new page.
    for (char const* bad :
         {"<rect w=''/>", "<rect w='wide'/>", "<text size='12px'>t</text>", "<preview h='1.5'/>",
          "<rect line-speed='fast'/>", "<menu><item step='1e'/></menu>", "<text max-width=' 3'>t</text>"}) {
        EXPECT_THROW(read(std::string("<pages><page name='new'>") + bad + "</page></pages>"),
                     boost::bad_lexical_cast)
            << bad;
        EXPECT_TRUE(engine->findPage("old")) << bad;
        EXPECT_FALSE(engine->findPage("new")) << bad;
    }
}

TEST_F(Reader, ExtremeNumbersStayDefined) {
    read(
        "<pages><page name='p'><rect line-speed='1e300'/><rect line-speed='-1e300'/><rect line-speed='-inf'/>"
        "<rect line-speed='nan'/><rect line-speed='1e-300'/></page></pages>");
    // Doubles beyond float range clamp to plus or minus the largest float. Negative infinity stays
    // infinite, NaN stays NaN, and 1e-300 underflows to zero.
    float const expected[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* const rect = drawable<layout::DrawableRect>("p", i);
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->lineSpeed, expected[i]) << i;
    }
    EXPECT_TRUE(std::isnan(drawable<layout::DrawableRect>("p", 3)->lineSpeed));
    EXPECT_EQ(drawable<layout::DrawableRect>("p", 4)->lineSpeed, 0.0f);
}

TEST_F(Reader, MenuItemsConditionsDefaultsAndParts) {
    LogCapture log;
    // The else that opens the menu has no condition to pair with. It is logged, yet its item is
    // kept, inverted and without a condition. Later elses pair with the last if even after the
    // plain item b, so c and d get c1 inverted, while e's own unless gives it c2. Only the second
    // selection is kept, and the page's menu is its last menu.
    read("<pages><page name='m'>"
         "<menu>"
         "<else><item action='rogue'/></else>"
         "<if condition='c1'><item action='a'/></if>"
         "<item action='b' default=''/>"
         "<else><item action='c' default='False'/></else>"
         "<else><item action='d'/><unless condition='c2'><item action='e' default='false'/></unless></else>"
         "<selection><rect/></selection><selection><text>sel</text></selection>"
         "</menu>"
         "<menu><item action='second'/></menu>"
         "</page></pages>");
    EXPECT_TRUE(log.contains("Rogue <else> in <menu>"));
    auto const p = page("m");
    ASSERT_TRUE(p && p->menu);
    ASSERT_EQ(p->menu->items.size(), 1u) << "the page's menu is the second one";
    EXPECT_EQ(p->menu->items[0].action, "second");

    auto* const first = drawable<layout::DrawableCollectionMenu>("m", 0);
    ASSERT_TRUE(first);
    auto const& items = first->menu->items;
    ASSERT_EQ(items.size(), 6u);
    struct Expect {
        char const* action;
        char const* condition; // "" for none
        bool invert;
    } const expected[] = {
        {"rogue", "", true}, {"a", "c1", false}, {"b", "", false},
        {"c", "c1", true},   {"d", "c1", true},  {"e", "c2", true},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].action, expected[i].action);
        EXPECT_EQ(items[i].condition != nullptr, *expected[i].condition != 0) << expected[i].action;
        EXPECT_EQ(items[i].invert, expected[i].invert) << expected[i].action;
    }
    // The comparison with 'false' is case sensitive: b's empty flag at index 2 and c's 'False' at
    // index 3 both count, e's 'false' does not, so initial is 3.
    EXPECT_EQ(first->menu->initial, 3) << "the last item with a default flag other than 'false'";
    EXPECT_EQ(first->selection.toString(), "Collection[Text(sel),]");
    // The drawable holds one entry per menu item, carrying each item's position and content
    // collections.
    EXPECT_EQ(first->items.size(), items.size());
}

TEST_F(Reader, MenuItemAttributes) {
    // max='@max' resolves through the styles block to 255. args splits into a placeholder and the
    // literal ' b'. x and y become two SetValue drawables in the item's position collection. The
    // bare second item keeps every default.
    read("<pages><styles><style name='max'>255</style></styles><page name='m'><menu>"
         "<item x='+10' y='5' property='p.v' fixture-id='f' action='act' args='{{a}} b' next='n' options='o'"
         " step='0.5' min='-1' max='@max'><text>content</text></item>"
         "<item/>"
         "</menu></page></pages>");
    auto* const menu = drawable<layout::DrawableCollectionMenu>("m", 0);
    ASSERT_TRUE(menu);
    auto const& item = menu->menu->items.at(0);
    EXPECT_TRUE(item.property);
    EXPECT_TRUE(item.fixtureId);
    EXPECT_EQ(item.action, "act");
    EXPECT_EQ(item.args.tokens.size(), 2u);
    EXPECT_EQ(item.next, "n");
    EXPECT_EQ(item.options, "o");
    EXPECT_EQ(item.step, 0.5);
    EXPECT_EQ(item.min, -1);
    EXPECT_EQ(item.max, 255);
    EXPECT_EQ(menu->items.at(0).position.toString(), "Collection[SetValue(10),SetValue(5),]");
    EXPECT_EQ(menu->items.at(0).content.toString(), "Collection[Text(content),]");
    auto const& empty = menu->menu->items.at(1);
    EXPECT_FALSE(empty.property);
    EXPECT_FALSE(empty.fixtureId);
    EXPECT_FALSE(empty.condition);
    EXPECT_EQ(empty.step, 0);
    EXPECT_TRUE(empty.args.tokens.empty());
}

// Adds a temporary folder that lasts for one case; write stores xml under name and returns the
// full path for load.
class ReaderFiles : public Reader {
protected:
    testkit::TemporaryDirectory folder{"layout_reader"};
    std::filesystem::path const dir = folder.path();

    std::string write(std::string const& name, std::string const& xml) {
        auto const path = dir / name;
        std::ofstream(path) << xml;
        return path.string();
    }
};

// After a good load, each bad file must throw and leave the same home page object in place with
// none of its own pages visible. The bad files cover a syntax error, an unreadable number, a page
// without a name, a wrong root and a missing file.
TEST_F(ReaderFiles, FailedLoadsKeepThePreviousPages) {
    engine->load(write("good.xml", "<pages><page name='home' next='b'/><page name='b'/></pages>"));
    auto const home = engine->findPage("home");
    ASSERT_TRUE(home);
    std::string const bad[] = {
        write("syntax.xml", "<pages><page name='x'></pages>"),
        write("number.xml", "<pages><page name='x'/><page name='y'><rect w='x'/></page></pages>"),
        write("name.xml", "<pages><page name='x'/><page/></pages>"),
        write("root.xml", "<layout/>"),
        (dir / "missing.xml").string(),
    };
    for (auto const& path : bad) {
        EXPECT_ANY_THROW(engine->load(path)) << path;
        EXPECT_EQ(engine->findPage("home"), home) << path;
        EXPECT_FALSE(engine->findPage("x")) << path;
    }
}

} // namespace
