#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace layout {

// The "|..." number format of a text placeholder: an optional leading "0"
// (zero fill), an optional signed width, then an optional "." and signed
// precision. Negative or unreadable numbers count as not given (-1).
struct NumberFormat {
    bool zeroFill = false;
    int32_t precision = -1;
    int32_t width = -1;

    // Anything after what is recognised is ignored; never fails.
    static NumberFormat parse(std::string_view format);

    // Whether the value is shown as a number at all.
    bool given() const { return precision >= 0 || width >= 0; }

    // Fixed notation with `precision` digits, else six significant digits in
    // general notation; then padded on the left to `width` (with "0" when
    // zeroFill, in front of any sign). "." is the decimal point whatever the
    // locale. Widths above kMaxWidth and precisions above kMaxPrecision are
    // capped so a layout cannot ask for huge texts.
    std::string format(double value) const;

    static constexpr int32_t kMaxWidth = 1024;
    static constexpr int32_t kMaxPrecision = 100;
};

} // namespace layout
