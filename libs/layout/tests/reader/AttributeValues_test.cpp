/*
 * Tests for the readers that turn attributes on a boost property tree into layout values. They
 * cover expansion of "@" style references, getters for strings, integers and doubles, positions
 * that become DrawableSetX and DrawableSetY drawables, and text anchors. abStyles supplies a small
 * style table. element builds a tree holding one attribute under "<xmlattr>", where boost's XML
 * parser stores attributes. The number getters throw boost::bad_lexical_cast on any text that is
 * not exactly a number. parsePosition never throws: it falls back or clamps instead.
 */
#include <layout/reader/AttributeValues.h>

#include <layout/drawables/DrawableCollection.h>
#include <layout/drawables/DrawableSetX.h>
#include <layout/drawables/DrawableSetY.h>
#include <layout/reader/Styles.h>

#include <cmath>
#include <limits>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace {

using boost::property_tree::ptree;

layout::Styles abStyles() {
    layout::Styles styles;
    styles.add("a", "1");
    styles.add("b", "2");
    // The dot is part of the style's name, so "@a.b" reads this entry rather than a followed by
    // text.
    styles.add("a.b", "dotted");
    // This value contains a reference of its own, which shows a style's value is not expanded
    // again.
    styles.add("at", "x@a");
    return styles;
}

ptree element(std::string const& name, std::string const& value) {
    ptree e;
    // Builds an element with no text and a single attribute holding value.
    e.put_child("<xmlattr>." + name, ptree(value));
    return e;
}

TEST(ExpandStyleRefs, Table) {
    auto const styles = abStyles();
    // Some rules from the cases: unknown names expand to nothing, lookup ignores case ("@A" gives
    // 1), dots belong to the name, and "@at" keeps "x@a" as it is.
    std::pair<char const*, char const*> const cases[] = {
        {"@a", "1"},        {"x@a y", "x1 y"},  {"@a@b", "1b"},      {"@a@@b", "12"},
        {"@a.b", "dotted"}, {"10@ 20", "10"},   {"@A", "1"},         {"@unknown", ""},
        {"", ""},           {"@", ""},          {"a@", "a"},         {"@@a", ""},
        {"@at", "x@a"},     {"#@a@@b@", "#12"}, {"w@\xc3\xa9", "w"}, {"plain", "plain"},
    };
    for (auto const& [value, expected] : cases)
        EXPECT_EQ(layout::expandStyleRefs(styles, value), expected) << value;
}

TEST(AttributeGetters, StringsExpandAttributeOrDefault) {
    auto const styles = abStyles();
    ptree const none;
    // With the attribute absent, the default is returned and itself expanded, so "@b" gives "2".
    EXPECT_EQ(layout::getString(styles, none, "<xmlattr>.fill", "#fff"), "#fff");
    EXPECT_EQ(layout::getString(styles, none, "<xmlattr>.fill", "@b"), "2");
    // A present attribute that is empty, or that names an unknown style, yields "" rather than the
    // default.
    EXPECT_EQ(layout::getString(styles, element("fill", "@nope"), "<xmlattr>.fill", "#fff"), "");
    EXPECT_EQ(layout::getString(styles, element("fill", ""), "<xmlattr>.fill", "#fff"), "");
    // Attribute names match with case, so "Fill" is not found and the default is used.
    EXPECT_EQ(layout::getString(styles, element("Fill", "x"), "<xmlattr>.fill", "d"), "d");
    // The optional form tells an absent attribute (no value) apart from a present but empty one
    // (an empty string).
    EXPECT_FALSE(layout::getOptionalString(styles, none, "<xmlattr>.x"));
    EXPECT_EQ(layout::getOptionalString(styles, element("x", ""), "<xmlattr>.x"), std::string());
    EXPECT_EQ(layout::getOptionalString(styles, element("x", "@a@@a"), "<xmlattr>.x"), std::string("11"));
}

TEST(AttributeGetters, Integers) {
    layout::Styles const styles = abStyles();
    std::pair<char const*, std::int32_t> const good[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483647", 2147483647},
        {"@a@@b", 12},
    };
    // Accepted: an optional sign, leading zeros, the full int32 range, and text that expands to
    // digits, as "@a@@b" gives "12".
    for (auto const& [text, value] : good)
        EXPECT_EQ(layout::getOptionalInt(styles, element("w", text), "<xmlattr>.w"), value) << text;
    // Rejected: spaces anywhere, units, a lone sign, hex, one past int32 max, and 4294967338. That
    // number is 2^32 + 42, so a reading wrapped to 32 bits would have passed as 42. "@nope" fails
    // because it expands to empty text.
    for (char const* text :
         {"", "4 2", "42px", "+", "-", "2147483648", " 42", "42 ", "4294967338", "0x10", "@nope"})
        EXPECT_THROW(layout::getOptionalInt(styles, element("w", text), "<xmlattr>.w"),
                     boost::bad_lexical_cast)
            << text;
    EXPECT_FALSE(layout::getOptionalInt(styles, ptree(), "<xmlattr>.w"));
}

TEST(AttributeGetters, Doubles) {
    layout::Styles const styles = abStyles();
    std::pair<char const*, double> const good[] = {
        {"0.5", 0.5}, {".5", 0.5}, {"5.", 5.0}, {"1e3", 1000.0}, {"-2.5E-1", -0.25}, {"1e-400", 0.0},
    };
    for (auto const& [text, value] : good)
        EXPECT_EQ(layout::getOptionalDouble(styles, element("step", text), "<xmlattr>.step"), value) << text;
    // Infinity and NaN are accepted in several spellings and cases, with or without a sign.
    for (char const* text : {"-INF", "+Infinity", "inf"})
        EXPECT_TRUE(std::isinf(*layout::getOptionalDouble(styles, element("step", text), "<xmlattr>.step")))
            << text;
    for (char const* text : {"nan", "NaN", "-nan"})
        EXPECT_TRUE(std::isnan(*layout::getOptionalDouble(styles, element("step", text), "<xmlattr>.step")))
            << text;
    for (char const* text : {"", "1e", "1.0 ", " 1", "1,5", "1e+", "abc", "+", ".", "1e400"})
        EXPECT_THROW(layout::getOptionalDouble(styles, element("step", text), "<xmlattr>.step"),
                     boost::bad_lexical_cast)
            << text;
    EXPECT_FALSE(layout::getOptionalDouble(styles, ptree(), "<xmlattr>.step"));
}

// One row: the attribute text, and whether the expected drawable is absolute and with what value.
struct PositionCase {
    char const* text;
    bool absolute;
    std::int32_t value;
};

TEST(ParsePosition, Table) {
    // Some rules from the cases: a leading "+" makes the position relative. Leading spaces are
    // skipped and trailing text such as "px" is ignored. Text with no digits gives absolute 0.
    // Out-of-range values clamp to the int32 limits instead of wrapping.
    PositionCase const cases[] = {
        {"10", true, 10},
        {"-10", true, -10},
        {"+10", false, 10},
        {"--10", false, -10},
        {"+-10", false, -10},
        {"abc", true, 0},
        {" +5", true, 5},
        {"+0", false, 0},
        {"0", true, 0},
        {"12px", true, 12},
        {"@a", true, 1},
        {"+@b", false, 2},
        // atoi would overflow here; the value saturates instead
        {"99999999999", true, std::numeric_limits<std::int32_t>::max()},
        {"-99999999999999999999", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", true, std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
    };
    layout::Styles const styles = abStyles();
    for (auto const& c : cases) {
        ptree e;
        // x and y get the same text, so both drawables must agree, with SetX added before SetY.
        e.put("<xmlattr>.x", c.text);
        e.put("<xmlattr>.y", c.text);
        layout::DrawableCollection target;
        layout::parsePosition(e, target, styles);
        ASSERT_EQ(target.drawables.size(), 2u) << c.text;
        auto const* x = dynamic_cast<layout::DrawableSetX*>(target.drawables[0].get());
        auto const* y = dynamic_cast<layout::DrawableSetY*>(target.drawables[1].get());
        ASSERT_TRUE(x && y) << c.text;
        EXPECT_EQ(x->absolute, c.absolute) << c.text;
        EXPECT_EQ(x->value, c.value) << c.text;
        EXPECT_EQ(y->absolute, c.absolute) << c.text;
        EXPECT_EQ(y->value, c.value) << c.text;
    }
}

TEST(ParsePosition, AbsentOrEmptyAddsNothing) {
    layout::Styles const styles = abStyles();
    layout::DrawableCollection target;
    // With no attributes, nothing is added.
    layout::parsePosition(ptree(), target, styles);
    EXPECT_TRUE(target.drawables.empty());
    ptree e;
    e.put("<xmlattr>.x", "");
    e.put("<xmlattr>.y", "7");
    // An empty x adds nothing while y still adds its SetY.
    layout::parsePosition(e, target, styles);
    ASSERT_EQ(target.drawables.size(), 1u);
    EXPECT_NE(dynamic_cast<layout::DrawableSetY*>(target.drawables[0].get()), nullptr);
    ptree onlyUnknownStyle;
    onlyUnknownStyle.put("<xmlattr>.x", "@nope");
    // An x that expands to empty text is treated like an empty one and adds nothing.
    layout::parsePosition(onlyUnknownStyle, target, styles);
    EXPECT_EQ(target.drawables.size(), 1u);
}

TEST(ParseTextAnchor, Table) {
    // Names match ignoring case but otherwise exactly. Anything else, including a trailing space
    // or a prefix, gives 0, the same as "start".
    std::pair<char const*, std::int32_t> const cases[] = {
        {"start", 0}, {"middle", 1}, {"MIDDLE", 1},  {"End", 2},
        {"", 0},      {"centre", 0}, {"middle ", 0}, {"en", 0},
    };
    for (auto const& [text, value] : cases)
        EXPECT_EQ(layout::parseTextAnchor(text), value) << text;
}

} // namespace
