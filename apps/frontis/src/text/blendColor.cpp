/*
 * Lays a colour word over a destination channel by channel, alpha included. Each byte is decoded
 * from sRGB through a table built once, mixed by coverage in linear light, then encoded back.
 */
#include <text/blendColor.h>

#include <array>
#include <cmath>

namespace {

// Channel bytes decoded to linear light, made once: the blend runs per pixel.
std::array<double, 256> const& decodeTable() {
    static std::array<double, 256> const table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            double const v = i / 255.0;
            t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

uint32_t encode(double x) {
    double const v = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return static_cast<uint32_t>(std::lround(v * 255.0));
}

} // namespace

uint32_t blendColor(uint32_t const& colour, uint32_t const& destination, uint8_t coverage) {
    auto const& decode = decodeTable();
    double const m = coverage / 255.0;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        double const c = decode[(colour >> shift) & 0xFF];
        double const d = decode[(destination >> shift) & 0xFF];
        // For example, coverage 128 gives m ≈ 0.502. A colour byte of 255 decodes to 1.0 and a
        // destination byte of 0 decodes to 0.0, so the mix is 0.502, which encodes to about 188.
        // Since mixes stay within 0..1, no channel can exceed 255.
        result |= encode(d * (1.0 - m) + c * m) << shift;
    }
    return result;
}
