/*
 * Checks NumberFormat: parse reads an optional zero-fill flag, a width, and a precision after a
 * point, and format prints a double with them whatever the process locale is.
 */
#include <layout/text/NumberFormat.h>

#include <clocale>
#include <limits>
#include <locale>

#include <gtest/gtest.h>

namespace {

using layout::NumberFormat;

// Unset parts are -1. A lone 0 is only the zero flag, so 00 is the flag plus width 0. A minus sign
// or leading letter gives nothing, while a plus is accepted and text after the digits is ignored.
// A width past int32 range discards the precision too.
TEST(NumberFormat, ParsesFormats) {
    struct Case {
        char const* text;
        bool zeroFill;
        int32_t width;
        int32_t precision;
    } const cases[] = {
        {"05.2", true, 5, 2},
        {".1", false, -1, 1},
        {"8", false, 8, -1},
        {"0", true, -1, -1},
        {"00", true, 0, -1},
        {"", false, -1, -1},
        {"-3", false, -1, -1},
        {"+4", false, 4, -1},
        {"6.-2", false, 6, -1},
        {"007", true, 7, -1},
        {"3.x", false, 3, -1},
        {"4px", false, 4, -1},
        {"x5", false, -1, -1},
        {"0.", true, -1, -1},
        {"2147483648.2", false, -1, -1},
        {".2147483647", false, -1, 2147483647},
        {"2147483647", false, 2147483647, -1},
    };
    for (auto const& c : cases) {
        auto const f = NumberFormat::parse(c.text);
        EXPECT_EQ(f.zeroFill, c.zeroFill) << c.text;
        EXPECT_EQ(f.width, c.width) << c.text;
        EXPECT_EQ(f.precision, c.precision) << c.text;
    }
}

// With only the zero flag and width 0, format prints six significant digits and switches to an
// exponent for large and small values. Zero padding goes in front of the sign, as 00-5 shows, and
// a width never truncates.
TEST(NumberFormat, FormatsNumbers) {
    struct Case {
        char const* format;
        double value;
        char const* text;
    } const cases[] = {
        {".1", 2.5, "2.5"},
        {".0", 2.6, "3"},
        {"06.2", 2.6, "002.60"},
        {"6", 2.6, "   2.6"},
        {"3", 0, "  0"},
        {".1", 0, "0.0"},
        {".2", 3.14159, "3.14"},
        {"00", 3, "3"},
        {"00", 0.5, "0.5"},
        {"00", 123.456789, "123.457"},
        {"00", 1234567, "1.23457e+06"},
        {"00", 0.00001, "1e-05"},
        {"00", 100000, "100000"},
        {"04", -5, "00-5"},
        {"4", -5, "  -5"},
        {"2", 12345, "12345"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(NumberFormat::parse(c.format).format(c.value), c.text) << c.format << " " << c.value;
}

// Width and precision are capped at kMaxWidth and kMaxPrecision. The largest double at precision
// 100 still prints a sign, all 309 integer digits, a point and 100 decimals.
TEST(NumberFormat, AbsurdSizesAreCapped) {
    auto const wide = NumberFormat::parse("2147483647").format(1);
    EXPECT_EQ(wide.size(), size_t(NumberFormat::kMaxWidth));
    EXPECT_EQ(wide.back(), '1');

    auto const precise = NumberFormat::parse(".2147483647").format(1);
    EXPECT_EQ(precise.size(), size_t(2 + NumberFormat::kMaxPrecision));

    auto const huge = NumberFormat::parse(".100").format(-std::numeric_limits<double>::max());
    EXPECT_EQ(huge.substr(0, 4), "-179");
    EXPECT_EQ(huge.size(), size_t(1 + 309 + 1 + 100));

    EXPECT_FALSE(NumberFormat::parse(".1").format(std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_EQ(NumberFormat::parse(".1").format(std::numeric_limits<double>::infinity()), "inf");
}

// A numpunct whose decimal point is a comma, installed in the global C++ locale below.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(NumberFormat, DecimalPointIgnoresLocale) {
    // A decimal comma in the global C++ locale, and in the C locale when one is installed.
    std::locale const oldGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    std::string const oldC = std::setlocale(LC_ALL, nullptr);
    for (auto const* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name))
            break;
    EXPECT_EQ(NumberFormat::parse("06.2").format(2.6), "002.60");
    EXPECT_EQ(NumberFormat::parse("").format(0.5), "0.5");
    // Both locales are restored so the comma does not leak into later cases.
    std::setlocale(LC_ALL, oldC.c_str());
    std::locale::global(oldGlobal);
}

} // namespace
