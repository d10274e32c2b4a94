#include <layout/reader/NestingDepth.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

namespace {

using boost::property_tree::ptree;

// How deep the XML reader itself nests the elements of xml (the root element
// is 1), or -1 when it refuses the text. Only for texts shallow enough to
// read safely.
int readerDepth(std::string const& xml) {
    std::istringstream in(xml);
    ptree document;
    try {
        boost::property_tree::read_xml(in, document, 0);
    } catch (boost::property_tree::xml_parser_error const&) {
        return -1;
    }
    auto const depth = [](auto const& self, ptree const& node) -> int {
        int deepest = 0;
        for (auto const& [key, child] : node)
            if (key != "<xmlattr>" && key != "<xmlcomment>")
                deepest = std::max(deepest, 1 + self(self, child));
        return deepest;
    };
    return depth(depth, document);
}

bool refused(std::string const& xml) {
    try {
        layout::checkNestingDepth(xml, "f.xml");
    } catch (boost::property_tree::xml_parser_error const&) {
        return true;
    }
    return false;
}

// The walk refuses exactly what the XML reader would nest too deep.
void expectAgreement(std::string const& xml) {
    int const depth = readerDepth(xml);
    if (depth < 0)
        return; // the XML reader refuses it on its own
    EXPECT_EQ(refused(xml), depth > static_cast<int>(layout::kMaxNestingDepth))
        << "depth " << depth << " of\n"
        << xml.substr(0, 400);
}

struct Level {
    char const* name;
    char const* before; // in front of each level's start tag
    char const* open;
    char const* close;
};

// Tag-like text that opens or closes nothing, and real tags written in
// unusual ways, around every level.
Level const kLevels[] = {
    {"plain", "", "<e>", "</e>"},
    {"self-closed siblings", "<e/><e a='1' />", "<e>", "</e>"},
    {"comment with tags", "<!-- <e><e> </e> -->", "<e>", "</e>"},
    {"CDATA with tags", "<![CDATA[</e><e></e>]]>", "<e>", "</e>"},
    {"processing instruction", "<?pi </e> <e> ?>", "<e>", "</e>"},
    {"other declaration", "<!ELEMENT </e>>", "<e>", "</e>"},
    {"attributes with tags and quotes", "", "<e a=\"</e>>\" b='\"</e>' c = \"'\">", "</e>"},
    {"quote in the element name", "", "<e\"x>", "</e\"x>"},
    {"line breaks inside tags", "\n", "<e\n a\n=\n'v'\n>", "</e \n>"},
    {"text with markup characters", "a > b &amp; c ]]> d", "<e>", "</e>"},
};

std::string document(std::string const& prolog, Level const& level, std::size_t elements) {
    std::string xml = prolog + "<pages>";
    for (std::size_t i = 1; i < elements; ++i)
        xml += std::string(level.before) + level.open;
    for (std::size_t i = 1; i < elements; ++i)
        xml += level.close;
    return xml + "</pages>";
}

TEST(NestingDepth, CountsOnlyWhatTheXmlReaderNests) {
    char const* const prologs[] = {
        "",
        "\xEF\xBB\xBF",
        "<?xml version='1.0'?>\n<!DOCTYPE pages [ <!ENTITY x '<e>'> [<e>] ]>\n",
    };
    for (auto const& level : kLevels) {
        for (char const* prolog : prologs) {
            SCOPED_TRACE(std::string(level.name) + " after prolog " +
                         std::to_string(std::string(prolog).size()));
            for (std::size_t depth : {layout::kMaxNestingDepth, layout::kMaxNestingDepth + 1}) {
                std::string const xml = document(prolog, level, depth);
                ASSERT_EQ(readerDepth(xml), static_cast<int>(depth));
                EXPECT_EQ(refused(xml), depth > layout::kMaxNestingDepth);
            }
        }
    }
}

TEST(NestingDepth, TheRefusalNamesFileAndLine) {
    std::string xml = "<pages>\n<page name='p'>\n";
    for (std::size_t i = 2; i < layout::kMaxNestingDepth; ++i)
        xml += "<if>";
    xml += "\n\n<if><if></if></if>";
    try {
        layout::checkNestingDepth(xml, "/some/dir/deep.xml");
        FAIL() << "not refused";
    } catch (boost::property_tree::xml_parser_error const& e) {
        EXPECT_STREQ(e.what(), "/some/dir/deep.xml(5): elements nested more than 256 deep");
        EXPECT_EQ(e.filename(), "/some/dir/deep.xml");
        EXPECT_EQ(e.line(), 5u);
    }
}

TEST(NestingDepth, RandomTextsAgreeWithTheXmlReader) {
    // Levels of random kinds around the bound, and the same texts with bytes
    // overwritten by markup characters: whatever the XML reader still reads,
    // the walk must judge by the same depth.
    std::mt19937 random(20240611);
    char const markup[] = "<>/!?-=\"' [\n";
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<std::size_t> depthOf(layout::kMaxNestingDepth - 4,
                                                           layout::kMaxNestingDepth + 4);
        std::uniform_int_distribution<std::size_t> levelOf(0, std::size(kLevels) - 1);
        std::size_t const depth = depthOf(random);
        std::vector<Level const*> levels;
        std::string xml = "<pages>";
        for (std::size_t i = 1; i < depth; ++i) {
            levels.push_back(&kLevels[levelOf(random)]);
            xml += std::string(levels.back()->before) + levels.back()->open;
        }
        for (auto it = levels.rbegin(); it != levels.rend(); ++it)
            xml += (*it)->close;
        xml += "</pages>";
        SCOPED_TRACE(round);
        expectAgreement(xml);

        std::uniform_int_distribution<std::size_t> at(0, xml.size() - 1), byte(0, sizeof(markup) - 2);
        for (int n = 0; n < 4; ++n)
            xml[at(random)] = markup[byte(random)];
        expectAgreement(xml);
    }
}

TEST(NestingDepth, TextsTheXmlReaderRefusesEndTheWalk) {
    // Unfinished constructs: nothing after them is read, so nothing is counted.
    std::string const deep = [] {
        std::string s;
        for (std::size_t i = 0; i < 2 * layout::kMaxNestingDepth; ++i)
            s += "<e>";
        return s;
    }();
    std::string const heads[] = {"<pages><!-- ",       "<pages><![CDATA[", "<pages><?pi",
                                 "<pages><!DOCTYPE [", "<pages><e a='",    "<pages><e a=1>",
                                 "x<pages>",           "</pages>",         std::string("<pages>\0", 8)};
    for (std::string const& head : heads) {
        SCOPED_TRACE(head);
        EXPECT_LT(readerDepth(head + deep), 0);
        EXPECT_FALSE(refused(head + deep));
    }
    EXPECT_FALSE(refused(""));
    EXPECT_FALSE(refused("<pages/>"));
}

} // namespace
