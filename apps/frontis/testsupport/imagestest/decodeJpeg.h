#pragma once

// Test support: a JPEG decoded back to RGB with libjpeg.

#include <cstddef>
#include <vector>

namespace imagestest {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // row after row, top row first

    // Channel c (0 red, 1 green, 2 blue) of pixel (x, y).
    int at(int x, int y, int c) const { return rgb[(std::size_t(y) * width + x) * 3 + c]; }
};

// Throws std::runtime_error with libjpeg's text when the bytes do not decode.
Decoded decodeJpeg(unsigned char const* data, std::size_t size);

} // namespace imagestest
