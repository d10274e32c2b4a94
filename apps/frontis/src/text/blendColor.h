#pragma once

#include <cstdint>

// colour laid over destination with coverage (0 keeps destination, 255 gives
// colour), mixed in linear light: every channel, alpha included, is decoded
// from sRGB, mixed, encoded again and rounded. Colour words are ARGB with
// alpha in the top byte. Pure; any thread.
uint32_t blendColor(uint32_t const& colour, uint32_t const& destination, uint8_t coverage);
