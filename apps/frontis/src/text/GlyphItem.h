#pragma once

namespace freetype {
class Face;
}

// One shaped glyph. Lengths are 26.6 fixed point (1/64 pixel).
struct GlyphItem {
    freetype::Face* face = nullptr; // the face that supplies the glyph (owned by the renderer)
    unsigned glyph = 0;             // glyph index in face; 0 means missing
    unsigned cluster = 0;           // byte offset in the text of its character cluster
    int xAdvance = 0;
    int yAdvance = 0;
    int xOffset = 0;
    int yOffset = 0;
    int bearingY = 0; // ascent above the baseline
    int descent = 0;  // glyph height minus bearingY
    int bearingX = 0; // left edge of the ink from the origin
    int inkWidth = 0; // width of the ink
    // Scale of a bitmap-strike glyph to the text size; 1/1 for outline glyphs.
    int scaleNum = 1;
    int scaleDen = 1;
    // Origin relative to the first line's baseline at x 0; y grows downward by
    // whole lines.
    int x = 0;
    int y = 0;
    bool lineBreak = false; // a line feed: never drawn
};
