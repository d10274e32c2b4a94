/*
 * Reads a placeholder's number format with a Boost.Spirit signed integer parser and renders
 * doubles with std::to_chars, which writes '.' whatever the locale, then pads on the left.
 */
#include <layout/text/NumberFormat.h>

#include <algorithm>
#include <charconv>

#include <boost/spirit/include/qi.hpp>

namespace qi = boost::spirit::qi;

namespace layout {

NumberFormat NumberFormat::parse(std::string_view format) {
    NumberFormat result;
    char const* it = format.data();
    char const* const end = format.data() + format.size();
    qi::int_parser<int32_t> const signedInt;

    // A leading '0' is the zero-fill flag, taken before the width: "08" gives zeroFill with width
    // 8, and "0" alone gives zeroFill with no width.
    if (it != end && *it == '0') {
        result.zeroFill = true;
        ++it;
    }
    int32_t number = 0;
    // On failure qi leaves the cursor where the number would have begun.
    if (qi::parse(it, end, signedInt, number))
        result.width = number < 0 ? -1 : number;
    if (it != end && *it == '.') {
        ++it;
        if (qi::parse(it, end, signedInt, number))
            result.precision = number < 0 ? -1 : number;
    }
    return result;
}

std::string NumberFormat::format(double value) const {
    // 309 integer digits of the largest double, sign, point and the capped precision fit.
    char buffer[512];
    std::to_chars_result written;
    if (precision >= 0)
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                std::min(precision, kMaxPrecision));
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // When to_chars reports an error the end pointer falls back to the buffer start, so the text
    // is empty.
    std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);

    // A width of -1 casts to a huge size_t here, which is why the test below also checks width >=
    // 0.
    size_t const padded = static_cast<size_t>(std::min(width, kMaxWidth));
    if (width >= 0 && text.size() < padded)
        text.insert(0, padded - text.size(), zeroFill ? '0' : ' ');
    return text;
}

} // namespace layout
