#pragma once

#include <color/ColorConversion.h>
#include <color/ColorDef.h>
#include <color/EotfDef.h>

#include <cstdint>
#include <memory>

class GlTexture;

// What the capture keeps for one FPGA preview slot. Written and read on the
// main thread only, so it has no lock.
struct PreviewSlot {
    std::shared_ptr<GlTexture> texture; // the latest image; null until the first
    // The input's colour format; bpc -1 until a valid format was read, and
    // then the picture is drawn without conversion.
    ColorDef format;
    ColorConversion conversion; // from the input's colours to the display's
    EotfDef eotf;               // the input's transfer function
    // Raised by one each time eotf is replaced: readers that keep a table made
    // from eotf rebuild it when this differs from the value they used.
    std::int32_t generation = 0;
};
