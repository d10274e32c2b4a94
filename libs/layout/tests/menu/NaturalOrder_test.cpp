/*
 * Table test of strnatcmp and strnatcasecmp, which compare strings so that runs of digits order as
 * numbers; only the sign of each result is checked.
 */
#include <layout/menu/NaturalOrder.h>

#include <gtest/gtest.h>

namespace {

// Maps any result to -1, 0 or +1, so the table accepts any magnitude the comparators return.
int sign(int v) {
    return (v > 0) - (v < 0);
}

struct NatCase {
    char const* a;
    char const* b;
    int natcmp;
    int natcasecmp;
};

// Spaces are skipped, and leading zeros make "007" less than "07". Digits after a dot compare as
// fractions, so "1.010" is greater than "1.01" and "1.02" is less than "1.1". Case matters only to
// strnatcmp.
TEST(NaturalOrder, Table) {
    NatCase const cases[] = {
        {"item2", "item10", -1, -1},
        {"item10", "item2", +1, +1},
        {"x1", "x 1", 0, 0},
        {"  a", "a", 0, 0},
        {"Abc", "abc", -1, 0},
        {"abc", "Abc", +1, 0},
        {"007", "07", -1, -1},
        {"1.010", "1.01", +1, +1},
        {"1.02", "1.1", -1, -1},
        {"a", "ab", -1, -1},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"x9y", "x09y", +1, +1},
        {"pic 5", "pic05", +1, +1},
        {"100", "99", +1, +1},
        // bytes of UTF-8 texts are negative as char, so they sort before ASCII
        {"\xc3\xa9", "e", -1, -1},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0, 0},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(sign(strnatcmp(c.a, c.b)), c.natcmp) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(strnatcasecmp(c.a, c.b)), c.natcasecmp) << c.a << " vs " << c.b;
    }
}

} // namespace
