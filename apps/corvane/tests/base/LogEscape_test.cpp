/*
 * Checks logEscaped against a table of labelled cases, streaming each label with a mismatch so a
 * failure names its case. As the table shows, control bytes and bytes that do not form valid UTF-8
 * become two-digit lowercase \xNN escapes, one per byte. Printable ASCII, backslashes and valid
 * multi-byte characters pass unchanged. A sequence cut short by a newline gives escapes for both
 * bytes, so no raw line break ever reaches the log.
 */
#include <base/LogEscape.h>

#include <string>

#include <gtest/gtest.h>

TEST(LogEscape, ControlsAndInvalidUtf8BecomeByteEscapes) {
    struct Case {
        char const* what;
        std::string text;
        std::string logged;
    } const cases[] = {
        {"plain text", "pkg-1.0 (new).zip", "pkg-1.0 (new).zip"},
        {"a forged second line", "a.zip\ninfo: [CorvaneServer] Begin upgrade b.zip",
         "a.zip\\x0ainfo: [CorvaneServer] Begin upgrade b.zip"},
        {"carriage return, tab, escape, NUL", std::string("\r\t\x1b[2J\0", 7), "\\x0d\\x09\\x1b[2J\\x00"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control U+0085", "a\xc2\x85z", "a\\xc2\\x85z"},
        {"valid characters stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        {"backslash stays", "C:\\dir", "C:\\dir"},
        {"stray continuation byte", "a\x80z", "a\\x80z"},
        {"byte never used", "\xff", "\\xff"},
        {"overlong encoding of '/'", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut short at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"cut short by a newline", "\xe2\n", "\\xe2\\x0a"},
    };
    for (Case const& c : cases) {
        // EXPECT_EQ lets the loop carry on after a mismatch, so every failing case is reported in
        // one run.
        EXPECT_EQ(logEscaped(c.text), c.logged) << c.what;
    }
}
