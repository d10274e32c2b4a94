#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Colour words are 0xAARRGGBB.

// Parses "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(...)" and "rgba(...)" with
// decimal or percentage channels. Throws std::runtime_error("Failed to parse RGB")
// for anything else, and for an alpha that does not come out as a finite number.
// Thread-safe, keeps no state.
uint32_t parseColor(std::string_view text);

// "#" then red, green, blue, alpha as two lowercase hex digits each.
std::string formatColor(uint32_t const& color);

namespace layout {

// parseColor, but never throws: a bad text is logged at severity 4 and gives
// opaque white.
uint32_t getColor(std::string const& text);

} // namespace layout
