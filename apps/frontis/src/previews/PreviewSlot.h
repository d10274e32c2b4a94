#pragma once

#include <color/ColorConversion.h>
#include <color/ColorDef.h>
#include <color/EotfDef.h>

#include <cstdint>
#include <memory>
#include <vector>

class GlTexture;

// What the capture keeps for one FPGA preview slot. Written and read on the
// main thread only, so it has no lock.
struct PreviewSlot {
    std::shared_ptr<GlTexture> texture; // the latest image; null until the first
    // Staging copy of the image: RGB565, row after row, first row first.
    std::vector<std::uint16_t> pixels;
    std::int32_t width = -1;  // image size after decimation and the texture limit
    std::int32_t height = -1; //
    std::int32_t stride = -1; // pixels per row of `pixels` (the width)
    // The input's colour format; bpc -1 until a valid format was read, and
    // then the picture is drawn without conversion.
    ColorDef format;
    ColorConversion conversion; // from the input's colours to the display's
    EotfDef eotf;               // the input's transfer function
    // Raised by one each time eotf is replaced: readers that keep a table made
    // from eotf rebuild it when this differs from the value they used.
    std::int32_t generation = 0;
    std::int32_t inputWidth = -1; // the input's "w" and "h"
    std::int32_t inputHeight = -1;
    std::int32_t frameCounter = 0; // phase of the generated test pattern
    bool enabled = false;          // belongs to a valid input: requested in turn
    bool ready = false;            // holds a complete image
    // The last size was refused as not fitting the slot, and which it was
    // (logged once per change).
    bool refused = false;
    std::int32_t refusedWidth = 0;
    std::int32_t refusedHeight = 0;
};
