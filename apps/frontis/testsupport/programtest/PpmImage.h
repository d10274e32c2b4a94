#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace programtest {

// A binary PPM file ("P6", maximum 255) as the program writes it.
struct PpmImage {
    int width = 0;
    int height = 0;
    std::string pixels; // 3 bytes a pixel, top row first

    // Throws std::runtime_error for a missing or malformed file.
    static PpmImage read(std::filesystem::path const& path);

    // 0xRRGGBB of one pixel.
    std::uint32_t at(int x, int y) const;
    // Pixels in [x0, x1) x [y0, y1) whose colour differs from background.
    int inkCount(int x0, int y0, int x1, int y1, std::uint32_t background) const;
};

} // namespace programtest
