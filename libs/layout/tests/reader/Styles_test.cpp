/*
 * Checks Styles, a table from names to text. add keeps the first text for a name compared without
 * ASCII case, and get returns empty text for unknown or empty names. entries lists the kept names
 * sorted without case, in the spelling first added.
 */
#include <layout/reader/Styles.h>

#include <gtest/gtest.h>

namespace {

TEST(Styles, FirstDefinitionWinsIgnoringCase) {
    layout::Styles styles;
    styles.add("Accent", "#f00");
    styles.add("ACCENT", "#0f0");
    styles.add("accent", "#00f");
    EXPECT_EQ(styles.get("ACCENT"), "#f00");
    EXPECT_EQ(styles.get("aCcEnT"), "#f00");
    EXPECT_EQ(styles.entries().size(), 1u);
}

TEST(Styles, EmptyAndUnknownNamesGiveEmptyText) {
    layout::Styles styles;
    EXPECT_EQ(styles.get("a"), "");
    EXPECT_EQ(styles.get(""), "");
    styles.add("a", "1");
    EXPECT_EQ(styles.get("b"), "");
    EXPECT_EQ(styles.get("ab"), "");
}

// alpha sorts before ALPHA2 and b before Bravo, so order ignores case and a name sorts before the
// longer names it prefixes.
TEST(Styles, StaysSortedIgnoringCaseWhateverTheInsertionOrder) {
    layout::Styles styles;
    for (char const* name : {"delta", "Bravo", "alpha", "Charlie", "b", "ALPHA2"})
        styles.add(name, std::string("text of ") + name);
    std::vector<std::string> names;
    for (auto const& entry : styles.entries())
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "ALPHA2", "b", "Bravo", "Charlie", "delta"}));
    for (char const* name : {"delta", "Bravo", "alpha", "Charlie", "b", "ALPHA2"})
        EXPECT_EQ(styles.get(name), std::string("text of ") + name) << name;
}

TEST(Styles, NonAsciiBytesAreKeptApart) {
    layout::Styles styles;
    // The two names differ only in non-ASCII bytes, which case folding leaves as they are. They
    // stay two styles, while their ASCII letters still match in any case.
    styles.add("gr\xc3\xbc"
               "n",
               "1");
    styles.add("gr\xc3\x9c"
               "n",
               "2");
    EXPECT_EQ(styles.get("GR\xc3\xbc"
                         "N"),
              "1");
    EXPECT_EQ(styles.get("gr\xc3\x9c"
                         "n"),
              "2");
}

} // namespace
