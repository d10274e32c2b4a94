#pragma once

#include <color/ColorDef.h>
#include <color/EotfDef.h>

#include <array>
#include <cstdint>
#include <vector>

// A picture that stands in for the FPGA's image of one slot when there is no
// preview buffer: read from "preview<slot>.ppm" by loadFakePreviews.
struct FakePreviewPicture {
    std::vector<std::uint16_t> pixels; // RGB565, row after row, top row first
    ColorDef format;                   // bpc -1: the file named no usable format
    EotfDef eotf;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool loaded = false;
};

// One entry per preview slot.
using FakePreviewPictures = std::array<FakePreviewPicture, 7>;

// The slots' pixel format, from 8-bit channels (low bits dropped).
inline std::uint16_t fakeRgb565(unsigned char r, unsigned char g, unsigned char b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
