#pragma once

#include <text/FontEntry.h>
#include <text/TextLayout.h>
#include <text/resourceRoot.h>

#include <layout/core/DrawState.h>

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Shapes UTF-8 text with HarfBuzz over a list of fallback fonts and rasterises
// the glyphs into 32-bit colour bitmaps (ARGB words, alpha in the top byte).
// One thread at a time: the faces keep the size of the last layout, so render
// a layout before laying out another text at a different size. Not copyable.
class TextRenderer {
public:
    // A 26.6 point of the bitmap (1/64 pixel; y grows downward).
    struct Origin {
        int x = 0;
        int y = 0;
    };

    // No fonts and no shaping buffer until loadFonts.
    TextRenderer() = default;
    TextRenderer(TextRenderer const&) = delete;
    TextRenderer& operator=(TextRenderer const&) = delete;

    // Adds the five fonts under root in fallback order (Roboto Bold, Font
    // Awesome regular and solid, Noto Color Emoji, Noto Sans Display Bold),
    // leaving out those that fail, then makes the shaping buffer. Throws
    // std::runtime_error "[Text] Failed to hb_buffer_create".
    void loadFonts(std::filesystem::path const& root = resourceRoot());

    // Appends the font at root / relative, sized for 32 pixels. A font that
    // cannot be used is logged at severity 2 ("[Canvas] " and the error) and
    // left out; never throws.
    void addFont(std::string const& relative, std::filesystem::path const& root = resourceRoot());

    // Shapes text at state.textSize with the first font, and with each later
    // font only for the spans still missing glyphs, then places the lines
    // ("\n" breaks, "\r" takes no room) by state.textAnchor: with middle or end
    // each line is centred on or right-aligned to the widest. No fonts: an
    // empty layout. Every value and position of the result lies within
    // +-2^29 (26.6, 8388608 pixels): a text reaching further is cut before the
    // first glyph outside, logged at severity 2, and its values are clamped.
    // Throws std::out_of_range for a text over INT_MAX bytes, std::logic_error
    // before loadFonts, std::runtime_error when a glyph cannot be loaded or
    // the text cannot be shaped.
    TextLayout layout(std::string const& text, layout::DrawState const& state);

    // Draws every glyph of textLayout but line breaks with its origin at
    // origin + the glyph's position, in colour (outline glyphs emboldened by
    // strength, 26.6). bitmap holds height rows of stride words, the last row
    // at least width words; any size is safe: glyph parts outside width x
    // height are clipped, and glyphs whose ink (by the layout's metrics) lies
    // wholly outside are neither loaded nor rendered (bitmap may be null when
    // either is 0). Grey glyphs blend in linear light, colour glyphs are
    // scaled and tinted by colour.
    // Throws std::runtime_error when a glyph cannot be loaded or rendered.
    void render(uint32_t* bitmap, Origin origin, std::size_t width, std::size_t height, std::size_t stride,
                TextLayout const& textLayout, uint32_t colour, int strength);

    std::vector<FontEntry> fonts; // fallback order

private:
    // Shapes all of text with entry's font (at size pixels) into textLayout:
    // all glyphs for the first font, else only where its glyphs fill spans
    // the earlier fonts left missing. True when no glyph is missing.
    bool shape_(TextLayout& textLayout, FontEntry& entry, std::string const& text, int size);

    std::mutex mutex; // held while shaping
    std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)> buffer{nullptr, hb_buffer_destroy};
};
