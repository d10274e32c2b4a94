#pragma once

#include <text/GlyphItem.h>

#include <vector>

// Shaped and placed glyphs of one text. Lengths are 26.6 fixed point.
struct TextLayout {
    std::vector<GlyphItem> glyphs; // in shaping order
    int penX = 0;                  // x after the last glyph
    int penY = 0;                  // vertical offset of the last line
    int refAscent = 0;             // reference ascent of the first font
    int ascent = 0;                // largest glyph ascent of the first line
    int width = 0;                 // right end of the widest line
    int bottom = 0;                // refAscent + penY + largest glyph descent of the last line
};
