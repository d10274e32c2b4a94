// Test support for the preview drawable and the canvas, which read what the
// capture fills in: the inputs map from the store's "dev.ingest.inputs", slot
// images as RGB565 textures like the ones the capture uploads, and a texture's
// pixels read back.
#pragma once

#include <previews/PreviewsZephra.h>

#include <gl/GlTexture.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace previewstest {

// Replaces previews.inputs with one entry per child of "dev.ingest.inputs" in
// the capture's store, its seven observers bound (with callbacks that do
// nothing) in a scope where "input" is the child.
void bindInputs(PreviewsZephra& previews);

// The RGB565 word of 8-bit channels (low bits dropped).
std::uint16_t rgb565(int r, int g, int b);

// A w x h RGB565 texture, row 0 first, pixel (x, y) = pixel(x, y); w even, as
// rows are read with GL's 4-byte unpack alignment. GL context current.
std::shared_ptr<GlTexture> rgb565Texture(int w, int h,
                                         std::function<std::uint16_t(int x, int y)> const& pixel);

// The used area of an RGB565 texture as RGB565 words, row 0 first, drawn 1:1
// into a frame buffer and read back. GL context current.
std::vector<std::uint16_t> texturePixels(GlTexture const& texture);

// Fills slot n with a texture and the format and transfer function parsed from
// their texts, the conversion for the display computed as the capture does
// (a YCbCr format is sampled as Cr, Y, Cb), and the generation raised.
void fillSlot(PreviewsZephra& previews, int n, std::shared_ptr<GlTexture> texture, std::string const& format,
              std::string const& eotf);

} // namespace previewstest
