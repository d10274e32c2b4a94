#pragma once

#include <text/freetype/Face.h>

#include <hb.h>

#include <memory>

// One font of the fallback list: a face and the HarfBuzz font shaping with it,
// which keeps the face alive as long as it exists.
struct FontEntry {
    std::shared_ptr<freetype::Face> face;
    std::shared_ptr<hb_font_t> font;
    int size = 0; // pixel size last set through this entry; 0 before the first
};
