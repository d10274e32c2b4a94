// Where the pixels of a read-back picture pass a test: their count and box.
#pragma once

#include <gltest/GlTestContext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace canvastest {

struct Ink {
    int count = 0;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN; // inclusive, y from the top

    // pixels: w x h GL_RGBA bytes as read back, bottom row first.
    template <class Test> static Ink of(std::vector<std::uint8_t> const& pixels, int w, int h, Test test) {
        Ink ink;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t const* p = &pixels[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
                if (test(gltest::Rgba{p[0], p[1], p[2], p[3]})) {
                    ++ink.count;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y);
                }
            }
        return ink;
    }
};

} // namespace canvastest
