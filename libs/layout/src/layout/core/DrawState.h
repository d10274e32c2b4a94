#pragma once

#include <cstdint>

namespace layout {

// Where text sits relative to the pen.
enum class TextAnchor : int32_t {
    Start = 0,
    Middle = 1,
    End = 2,
};

// The draw cursor of one page draw. One state is threaded through every
// drawable of the page and never restored, so each change lasts to the end of
// the page.
struct DrawState {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t fill = 0xFFFFFFFF; // colour word of text
    int32_t textAnchor = static_cast<int32_t>(TextAnchor::Start);
    int32_t textSize = 32;
};

} // namespace layout
