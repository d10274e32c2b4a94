/*
 * Tests PropertyData values: each kind's conversions to bool, double, integer and text, the text
 * length, NaN, the kind each makePropertyData overload picks, and the propertyDataEqual and
 * propertyDataLess comparisons. Expectations sit in tables that one loop each walks, so a new case
 * needs only a new row.
 */
#include <properties/PropertyData.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One table row: a value and what each of its four conversions must give; asText also fixes the
// expected stringLength.
struct Conversion {
    IntrusivePtr<PropertyDataBase> value;
    bool asBool;
    double asDouble;
    std::int64_t asInteger;
    std::string asText;
};

TEST(PropertyData, Conversions) {
    // The rows fix these rules. A double converts to an integer by truncation toward zero (3.99
    // gives 3, -0.25 gives 0). A double beyond the int64 range (1e19, 2^63) gives kMin, and an
    // infinity gives 0. Doubles print with six decimals, infinities as empty text. Text is true
    // whenever it is non-empty, even "0" or "false". Text reads as a number from its leading
    // characters after spaces: "  -7" gives -7, "12abc" gives 12.
    const Conversion cases[] = {
        {makePropertyData(false), false, 0.0, 0, "false"},
        {makePropertyData(true), true, 1.0, 1, "true"},
        {makePropertyData(std::int64_t(-120)), true, -120.0, -120, "-120"},
        {makePropertyData(std::int64_t(0)), false, 0.0, 0, "0"},
        {makePropertyData(std::int64_t(1) << 40), true, 1099511627776.0, std::int64_t(1) << 40,
         "1099511627776"},
        {makePropertyData(kMin), true, -9223372036854775808.0, kMin, "-9223372036854775808"},
        {makePropertyData(3.99), true, 3.99, 3, "3.990000"},
        {makePropertyData(-3.99), true, -3.99, -3, "-3.990000"},
        {makePropertyData(1.5), true, 1.5, 1, "1.500000"},
        {makePropertyData(-0.25), true, -0.25, 0, "-0.250000"},
        {makePropertyData(1e20), true, 1e20, kMin, "100000000000000000000.000000"},
        {makePropertyData(1e19), true, 1e19, kMin, "10000000000000000000.000000"},
        {makePropertyData(-1e19), true, -1e19, kMin, "-10000000000000000000.000000"},
        {makePropertyData(9223372036854775808.0), true, 9223372036854775808.0, kMin,
         "9223372036854775808.000000"},
        {makePropertyData(0.0), false, 0.0, 0, "0.000000"},
        {makePropertyData(-0.0), false, -0.0, 0, "-0.000000"},
        {makePropertyData(0.5), true, 0.5, 0, "0.500000"},
        {makePropertyData(kInf), true, kInf, 0, ""},
        {makePropertyData(-kInf), true, -kInf, 0, ""},
        {makePropertyData(std::string()), false, 0.0, 0, ""},
        {makePropertyData("0"), true, 0.0, 0, "0"},
        {makePropertyData("false"), true, 0.0, 0, "false"},
        {makePropertyData("12abc"), true, 12.0, 12, "12abc"},
        {makePropertyData("abc"), true, 0.0, 0, "abc"},
        {makePropertyData("  -7"), true, -7.0, -7, "  -7"},
        {makePropertyData("0x10"), true, 16.0, 0, "0x10"},
        {makePropertyData("1e999"), true, kInf, 1, "1e999"},
        // Out of int range: saturated instead of undefined.
        {makePropertyData("99999999999999999999"), true, 1e20, 2147483647, "99999999999999999999"},
        {makePropertyData("-5000000000"), true, -5e9, -2147483648LL, "-5000000000"},
    };
    for (auto const& c : cases) {
        // Labels each failure with the expected text and the kind letter from type().
        SCOPED_TRACE(c.asText + " (" + char(c.value->type()) + ")");
        EXPECT_EQ(c.value->toBool(), c.asBool);
        EXPECT_EQ(c.value->toDouble(), c.asDouble);
        // For text, the integer reading differs from the double one: "0x10" reads as 16.0 but as
        // integer 0, and "1e999" as infinity but as 1. Integers beyond the int range saturate at
        // 2147483647 or -2147483648.
        EXPECT_EQ(c.value->toInteger(), c.asInteger);
        EXPECT_EQ(c.value->toString(), c.asText);
        EXPECT_EQ(c.value->stringLength(), c.asText.size());
        // The row's pointer is the only reference, so the count is 1.
        EXPECT_EQ(c.value->refCount(), 1);
    }
}

// NaN converts as the infinities in the table do (integer 0, empty text), yet counts as true. The
// text "nan" parses back to NaN.
TEST(PropertyData, NaN) {
    auto nan = makePropertyData(kNaN);
    EXPECT_TRUE(nan->toBool());
    EXPECT_TRUE(std::isnan(nan->toDouble()));
    EXPECT_EQ(nan->toInteger(), 0);
    EXPECT_EQ(nan->toString(), "");
    EXPECT_EQ(nan->stringLength(), 0u);
    EXPECT_TRUE(std::isnan(makePropertyData("nan")->toDouble()));
}

// stringLength of an integer must match std::to_string at the digit-count boundaries (9 and 10, -1
// and -10) and at both extremes. kMin's text has 20 characters, the sign included.
TEST(PropertyData, IntegerTextLengthForExtremes) {
    for (std::int64_t v : {std::int64_t(0), std::int64_t(9), std::int64_t(10), std::int64_t(-1),
                           std::int64_t(-10), std::numeric_limits<std::int64_t>::max(), kMin}) {
        auto d = makePropertyData(v);
        EXPECT_EQ(d->stringLength(), std::to_string(v).size()) << v;
    }
    EXPECT_EQ(makePropertyData(kMin)->stringLength(), 20u);
}

// A plain int literal gives kind 'i'. An unsigned 64-bit value also gives 'i' and keeps its bits,
// so the maximum reads back as -1 and 2^63 as kMin.
TEST(PropertyData, FactoriesPickKind) {
    EXPECT_EQ(makePropertyData(true)->type(), 'b');
    EXPECT_EQ(makePropertyData(1.0)->type(), 'f');
    EXPECT_EQ(makePropertyData(5)->type(), 'i');
    EXPECT_EQ(makePropertyData("text")->type(), 's');
    auto u = makePropertyData(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(u->type(), 'i');
    EXPECT_EQ(u->toInteger(), -1);
    EXPECT_EQ(makePropertyData(std::uint64_t(1) << 63)->toInteger(), kMin);
    // Bytes are kept as they are, embedded zero included.
    auto bytes = makePropertyData(std::string("a\0b", 3));
    EXPECT_EQ(bytes->stringLength(), 3u);
}

// Equality needs the same kind: 1 and 1.0 differ, as do "1" and 1. Two separate NaN values differ,
// while the table expects one NaN object to equal itself. 0.0 equals -0.0, and text compares every
// byte, embedded zeros included.
TEST(PropertyData, Equal) {
    auto nan = makePropertyData(kNaN);
    struct Case {
        IntrusivePtr<PropertyDataBase> a, b;
        bool equal;
    };
    const Case cases[] = {
        {makePropertyData(1), makePropertyData(1.0), false},
        {makePropertyData(kNaN), makePropertyData(kNaN), false},
        {nan, nan, true},
        {makePropertyData("abc"), makePropertyData("abc"), true},
        {makePropertyData("abc"), makePropertyData("abd"), false},
        {makePropertyData(std::string("a\0b", 3)), makePropertyData(std::string("a\0c", 3)), false},
        {makePropertyData(true), makePropertyData(true), true},
        {makePropertyData(0.0), makePropertyData(-0.0), true},
        {makePropertyData(7), makePropertyData(7), true},
        {makePropertyData("1"), makePropertyData(1), false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(propertyDataEqual(*c.a, *c.b), c.equal) << c.a->toString() << " vs " << c.b->toString();

    // The pointer overload treats two empty pointers as equal and an empty one as unequal to any
    // value, NaN included, in either order.
    IntrusivePtr<PropertyDataBase> empty;
    EXPECT_TRUE(propertyDataEqual(empty, IntrusivePtr<PropertyDataBase>()));
    EXPECT_FALSE(propertyDataEqual(empty, nan));
    EXPECT_FALSE(propertyDataEqual(nan, empty));
    EXPECT_TRUE(propertyDataEqual(makePropertyData(2), makePropertyData(2)));
}

// The right side is read in the left side's kind: a double compares with b's double, an integer
// with b's integer (so 1 < 2.9 holds but 2 < 2.9 does not), and text with b's text. Text compares
// unsigned bytes, with a prefix first, so "10" < "9". A NaN is never less in either order.
TEST(PropertyData, Less) {
    struct Case {
        IntrusivePtr<PropertyDataBase> a, b;
        bool less;
    };
    const Case cases[] = {
        {makePropertyData("10"), makePropertyData("9"), true},
        {makePropertyData(10), makePropertyData(9), false},
        {makePropertyData("ab"), makePropertyData("abc"), true},
        {makePropertyData("abc"), makePropertyData("ab"), false},
        {makePropertyData("\x7f"), makePropertyData("\x80"), true}, // unsigned bytes
        {makePropertyData(false), makePropertyData(true), true},
        {makePropertyData(true), makePropertyData(false), false},
        {makePropertyData(1.5), makePropertyData(2), true}, // b read as a double
        {makePropertyData(2.5), makePropertyData(2), false},
        {makePropertyData(kNaN), makePropertyData(1.0), false},
        {makePropertyData(1.0), makePropertyData(kNaN), false},
        {makePropertyData(1), makePropertyData(2.9), true}, // b read as an integer: 2
        {makePropertyData(2), makePropertyData(2.9), false},
        {makePropertyData("1"), makePropertyData(2), true}, // b read as text
    };
    for (auto const& c : cases)
        EXPECT_EQ(propertyDataLess(*c.a, *c.b), c.less) << c.a->toString() << " < " << c.b->toString();
}

} // namespace
