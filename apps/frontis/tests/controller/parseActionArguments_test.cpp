/*
 * Table tests for parseActionArguments. Blanks separate arguments, double quotes group bytes
 * including blanks, and a backslash takes the next byte literally inside and outside quotes, so \t
 * in quotes gives t, not a tab. Bytes that cannot start an argument, such as unquoted control
 * bytes, DEL, NUL or bytes at or above 0x80, raise a runtime_error with a fixed text. An unclosed
 * quote or a trailing backslash raises ActionArgumentsError.
 */
#include <controller/parseActionArguments.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Case {
    char const* name;
    std::string text;
    Args expected;
};

// A quote touching bare text ends one argument and starts another, as in "bare touches quoted";
// quoted bytes of any value are kept.
TEST(parseActionArguments, SplitsBareAndQuotedArguments) {
    Case const cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t\n\v\f\r ", {}},
        {"three bare", "true 192.168.1.20 255.255.255.0", {"true", "192.168.1.20", "255.255.255.0"}},
        {"three quoted",
         "\"true\" \"192.168.1.20\" \"255.255.255.0\"",
         {"true", "192.168.1.20", "255.255.255.0"}},
        {"blanks around", "  \ta\r\n b \f", {"a", "b"}},
        {"quoted keeps blanks", "\"a b\\tc\"", {"a btc"}},
        {"quoted keeps a tab", "\"a\tb\"", {"a\tb"}},
        {"empty quoted", "\"\" x", {"", "x"}},
        {"escaped quote in quotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"two backslashes give one", "\"a\\\\b\"", {"a\\b"}},
        {"bare touches quoted", "ab\"c d\"ef", {"ab", "c d", "ef"}},
        {"escaped space in bare", "a\\ b c", {"a b", "c"}},
        {"escaped quote in bare", "a\\\"b", {"a\"b"}},
        {"escaped control byte in bare", std::string("a\\\x01") + "b", {std::string("a\x01") + "b"}},
        {"control byte in quotes", std::string("\"a\x01\x7f\"", 5), {std::string("a\x01\x7f")}},
        {"high bytes in quotes", "\"\xc3\xa9t\xc3\xa9\"", {"\xc3\xa9t\xc3\xa9"}},
        {"NUL in quotes", std::string("\"a\0b\"", 5), {std::string("a\0b", 3)}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parseActionArguments(c.text), c.expected) << c.name;
}

TEST(parseActionArguments, RejectsBytesThatStartNoArgument) {
    std::string const texts[] = {
        std::string("a \x01"),      std::string("a\x01"),    std::string("\x7f"),
        std::string("caf\xc3\xa9"), std::string("x \x80 y"), std::string("a\0b", 3),
    };
    for (auto const& text : texts) {
        try {
            parseActionArguments(text);
            ADD_FAILURE() << "no error for " << testing::PrintToString(text);
        } catch (ActionArgumentsError const&) {
            ADD_FAILURE() << "wrong error for " << testing::PrintToString(text);
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Failed to parse command line") << testing::PrintToString(text);
        }
    }
}

TEST(parseActionArguments, MissingClosingQuoteOrTrailingBackslashIsAnExpectationError) {
    // The third text ends in an escaped quote, so its opening quote is never closed.
    char const* const texts[] = {"\"abc", "a \"b c", "\"abc\\\"", "abc\\", "\"abc\\", "a\"", "\""};
    for (auto const* text : texts)
        EXPECT_THROW(parseActionArguments(text), ActionArgumentsError) << text;
}

} // namespace
