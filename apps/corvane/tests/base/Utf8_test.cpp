/*
 * Checks Utf8::isValid and Utf8::repaired against one table. A case counts as valid exactly when
 * its expected repair equals its input, and every repaired result must itself pass isValid. As the
 * table shows, repair replaces each byte of a rejected sequence with kReplacement and keeps the
 * bytes around it. For example, a four-byte lead cut short by '(' gives three replacements
 * followed by '('.
 */
#include <base/Utf8.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// The bytes repaired writes in place of each rejected byte.
std::string const kReplacement = "\xef\xbf\xbd";

} // namespace

TEST(Utf8, StrictValidityAndRepair) {
    std::string const r = kReplacement;
    struct Case {
        char const* what;
        std::string text;
        std::string repaired; // equal to text when it is valid
    } const cases[] = {
        {"empty", "", ""},
        {"ASCII with NUL and DEL", std::string("a\0\x7f", 3), std::string("a\0\x7f", 3)},
        {"two to four bytes, the largest code point", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {"U+E000 after the surrogates, U+FFFF", "\xee\x80\x80\xef\xbf\xbf", "\xee\x80\x80\xef\xbf\xbf"},
        {"0xff and 0xfe", "a\xff\xfe", "a" + r + r},
        {"stray continuation", "\x80z", r + "z"},
        {"overlong '/' in two and three bytes", "\xc0\xaf\xe0\x80\xaf", r + r + r + r + r},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", r + r + r + r},
        {"high and low surrogates", "\xed\xa0\x80\xed\xbf\xbf", r + r + r + r + r + r},
        {"above U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", r + r + r + r + r + r},
        {"cut short at the end", "ok\xe2\x82", "ok" + r + r},
        {"cut short by ASCII", "\xf0\x9f\x98(", r + r + r + "("},
        {"the fault's id", "\xc3\x28\xff", r + "(" + r},
    };
    for (Case const& c : cases) {
        // Validity is expected exactly when the case's repair leaves the text unchanged.
        EXPECT_EQ(Utf8::isValid(c.text), c.repaired == c.text) << c.what;
        std::string const repaired = Utf8::repaired(c.text);
        EXPECT_EQ(repaired, c.repaired) << c.what;
        // Repair must never produce text that fails the strict check.
        EXPECT_TRUE(Utf8::isValid(repaired)) << c.what;
    }
}
