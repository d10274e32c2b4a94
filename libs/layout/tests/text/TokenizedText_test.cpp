/*
 * Checks TokenizedText, which splits a string into literal runs and {{path|format}} placeholders.
 * Once observed against a page and a PropertyEnvironment, it renders each placeholder from the
 * store through its NumberFormat. describe turns the token list into comparable strings.
 */
#include <layout/text/TokenizedText.h>

#include <layout/test/LayoutFixture.h>

namespace {

using layout::TokenizedText;

// "L:text" for a literal, "P:path" for a placeholder.
std::vector<std::string> describe(TokenizedText const& text) {
    std::vector<std::string> out;
    for (auto const& token : text.tokens) {
        if (auto const* property = dynamic_cast<TokenizedText::TokenProperty const*>(token.get()))
            out.push_back("P:" + property->observer->path());
        else
            out.push_back("L:" + token->text());
    }
    return out;
}

// A placeholder closes at the first }} and its path may hold { but not }. An unclosed opener
// becomes its own literal, spaces stay in the path, and only the text after the last | is the
// format.
TEST(TokenizedText, SplitsSourceText) {
    struct Case {
        char const* source;
        std::vector<std::string> tokens;
    } const cases[] = {
        {"", {}},
        {"plain", {"L:plain"}},
        {"{{a}}{{b}}", {"P:a", "P:b"}},
        {"x{{a}}y", {"L:x", "P:a", "L:y"}},
        {"Hello {{name", {"L:Hello ", "L:{{name"}},
        {"{{a}b}}", {"L:{{a}b}}"}},
        {"{{a}}}", {"P:a", "L:}"}},
        {"{{ a }}", {"P: a "}},
        {"{{}}", {"P:"}},
        {"a{b}c}", {"L:a{b}c}"}},
        {"{{{a}}", {"P:{a"}},
        {"{{a}} {{b", {"P:a", "L: ", "L:{{b"}},
        {"{{x|y|3}}", {"P:x|y"}},
        {"{{a.b|05.2}}!", {"P:a.b", "L:!"}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe(TokenizedText(c.source)), c.tokens) << c.source;
}

TEST(TokenizedText, ReadsFormats) {
    // Each placeholder's format fields match NumberFormat::parse of the same text, and a
    // placeholder without a format gets the -1 defaults.
    TokenizedText const text("{{a.b|05.2}}{{c|.1}}{{d|8}}{{e|0}}{{f|00}}{{g}}{{h|-3}}");
    struct Expect {
        bool zeroFill;
        int32_t width;
        int32_t precision;
    } const expected[] = {{true, 5, 2},  {false, -1, 1},  {false, 8, -1}, {true, -1, -1},
                          {true, 0, -1}, {false, -1, -1}, {false, -1, -1}};
    ASSERT_EQ(text.tokens.size(), std::size(expected));
    for (size_t i = 0; i < text.tokens.size(); ++i) {
        auto const& token = dynamic_cast<TokenizedText::TokenProperty const&>(*text.tokens[i]);
        EXPECT_EQ(token.zeroFill, expected[i].zeroFill) << i;
        EXPECT_EQ(token.width, expected[i].width) << i;
        EXPECT_EQ(token.precision, expected[i].precision) << i;
    }
}

class TokenizedTextValues : public layout::test::LayoutFixture {};

TEST_F(TokenizedTextValues, ShowsLiveFormattedValues) {
    set("v.f", makePropertyData(2.5));
    set("v.g", makePropertyData(2.6));
    set("v.s", makePropertyData(std::string("abc")));
    set("v.b", makePropertyData(true));
    set("v.i", makePropertyData(int64_t(-5)));
    // Waits until the writes are flushed, so the observed values are present.
    sync();
    auto page = makePage("p");

    struct Case {
        char const* source;
        // Without a format a double shows six decimals. A string read with a format shows as 0,
        // and a missing value shows empty, or zero when formatted. An invalid format or a lone
        // zero flag falls back to the plain form.
        char const* shown;
    } const cases[] = {
        {"{{v.f}}", "2.500000"},
        {"{{v.f|.1}}", "2.5"},
        {"{{v.g|.0}}", "3"},
        {"{{v.g|06.2}}", "002.60"},
        {"{{v.g|6}}", "   2.6"},
        {"{{v.s}}", "abc"},
        {"{{v.s|3}}", "  0"},
        {"{{missing}}", ""},
        {"{{missing|.1}}", "0.0"},
        {"{{v.f|-3}}", "2.500000"},
        {"{{v.b}}", "true"},
        {"{{v.i|04}}", "00-5"},
        {"{{v.f|0}}", "2.500000"},
        {"[{{v.s}}|{{v.i}}]", "[abc|-5]"},
        {"{{v}}", ""},
    };
    for (auto const& c : cases) {
        TokenizedText text(c.source);
        // Each case observes through a fresh environment over the same store.
        PropertyEnvironment environment(store.get());
        text.observe(page, environment);
        EXPECT_EQ(text.text(), c.shown) << c.source;
    }

    // Unbound placeholders read as missing values.
    EXPECT_EQ(TokenizedText("a{{v.f}}b").text(), "ab");
    EXPECT_EQ(TokenizedText("{{v.f|.1}}").text(), "0.0");

    // Values are read live at each call.
    TokenizedText text("f={{v.f|.2}}");
    PropertyEnvironment environment(store.get());
    text.observe(page, environment);
    set("v.f", makePropertyData(7.125));
    // The set is not followed by sync, yet text() already shows 7.125 at precision 2.
    EXPECT_EQ(text.text(), "f=7.12");
}

} // namespace
