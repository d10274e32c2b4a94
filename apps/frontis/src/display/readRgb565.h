#pragma once

#include <gl/GlApi.h>

#include <cstdint>
#include <vector>

// Reads the width x height pixels at (0, 0) of the current read frame buffer
// into target as 16-bit RGB565 words (red in bits 15-11, green 10-5, blue 4-0,
// in the machine's byte order, as GL packs GL_UNSIGNED_SHORT_5_6_5), rows
// packed without padding and in GL's order, the bottom row first. target must
// hold width x height x 2 bytes; nothing past them is written.
//
// GL reads RGB565 itself where the implementation offers that format for the
// frame buffer (GL_IMPLEMENTATION_COLOR_READ_FORMAT/TYPE); elsewhere it reads
// RGBA bytes into staging (grown as needed, kept by the caller between calls)
// and they are packed here, rounding each channel to the nearest step. GL
// thread; the pack alignment is restored.
//
// Returns GL_NO_ERROR when the frame was read. When GL refuses the read,
// returns the first GL error it queued, taken off the queue for the caller to
// report, and target is left as it was. An error queued before the call would
// count as the read's: take those first (glCheck).
GLenum readRgb565(int width, int height, std::uint8_t* target, std::vector<std::uint8_t>& staging);
