#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the strict readers take it: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF.
namespace Utf8 {

// Length (1 to 4) of the valid sequence that starts at text[at], or 0 when
// the bytes there are not one (cut short by the end of `text` included).
// `at` must be below text.size().
std::size_t sequenceLength(std::string_view text, std::size_t at);

bool isValid(std::string_view text);

// `text` with each byte that starts no valid sequence replaced by U+FFFD,
// so the result is valid UTF-8; valid text comes back unchanged.
std::string repaired(std::string_view text);

} // namespace Utf8
