#pragma once

#include <cstdint>

// The GL colour components of a colour word (alpha in the top byte), each
// channel divided by 255.
struct GlColour {
    float r;
    float g;
    float b;
    float a;

    static GlColour of(uint32_t word) {
        auto channel = [word](int shift) { return static_cast<float>((word >> shift) & 0xFF) / 255.0f; };
        return {channel(16), channel(8), channel(0), channel(24)};
    }
};
