#include <text/TextRenderer.h>

#include <text/blendColor.h>

#include <zarn/logger/logger>

#include <hb-ft.h>

#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace {

char const* const fontFiles[] = {
    "fonts/roboto/Roboto-Bold.ttf",
    "fonts/font-awesome/fa-regular-400.ttf",
    "fonts/font-awesome/fa-solid-900.ttf",
    "fonts/noto-emoji/NotoColorEmoji.ttf",
    "fonts/noto-sans-display/NotoSansDisplay-Bold.ttf",
};

// Bound of every 26.6 value of a layout: sums of three of them, as callers
// make for bitmap sizes, still fit an int.
constexpr int64_t layoutLimit = int64_t(1) << 29;

int clampToLimit(int64_t v) {
    return static_cast<int>(std::clamp(v, -layoutLimit, layoutLimit));
}

// Loads a glyph into its face's slot, in colour where the face has colour.
void loadGlyph(freetype::Face const& face, unsigned glyph) {
    FT_Int32 const flags = FT_HAS_COLOR(face.face) ? FT_LOAD_COLOR : FT_LOAD_DEFAULT;
    if (FT_Error const error = FT_Load_Glyph(face.face, glyph, flags))
        throw std::runtime_error("Failed to load FreeType glyph (err: " + std::to_string(error) + ")");
}

// Shaped glyphs of one face at its current size, with their metrics. A
// glyph is loaded once for all its copies: long texts repeat few glyphs.
class ShapedGlyphs {
public:
    explicit ShapedGlyphs(freetype::Face& face) : face_(face) {}

    GlyphItem operator()(hb_glyph_info_t const& info, hb_glyph_position_t const& position) {
        GlyphItem item;
        item.face = &face_;
        item.glyph = info.codepoint;
        item.cluster = info.cluster;
        item.xAdvance = position.x_advance;
        item.yAdvance = position.y_advance;
        item.xOffset = position.x_offset;
        item.yOffset = position.y_offset;
        auto found = metrics_.find(item.glyph);
        if (found == metrics_.end())
            found = metrics_.emplace(item.glyph, load_(item.glyph)).first;
        Metrics const& m = found->second;
        item.bearingY = m.bearingY;
        item.descent = m.descent;
        item.bearingX = m.bearingX;
        item.inkWidth = m.inkWidth;
        return item;
    }

private:
    struct Metrics {
        int bearingY = 0, descent = 0, bearingX = 0, inkWidth = 0;
    };

    Metrics load_(unsigned glyph) {
        loadGlyph(face_, glyph);
        Metrics m;
        if (FT_GlyphSlot const slot = face_.face->glyph) {
            m.bearingY = static_cast<int>(slot->metrics.horiBearingY);
            m.descent = static_cast<int>(slot->metrics.height - slot->metrics.horiBearingY);
            m.bearingX = static_cast<int>(slot->metrics.horiBearingX);
            m.inkWidth = static_cast<int>(slot->metrics.width);
        }
        return m;
    }

    freetype::Face& face_;
    std::unordered_map<unsigned, Metrics> metrics_;
};

// Scale of a bitmap-strike glyph to the text size, relative to the first
// font's line height, reduced so that both terms fit an int.
void setScale(GlyphItem& glyph, freetype::Face const& first, int64_t size) {
    if (glyph.face->scalable) {
        glyph.scaleNum = glyph.scaleDen = 1;
        return;
    }
    int64_t num = int64_t(first.height) * size;
    int64_t den =
        std::max<int64_t>(int64_t(glyph.face->height > 0 ? glyph.face->height : 1) * (first.height / 64), 1);
    int64_t const divisor = std::gcd(num, den);
    num /= divisor;
    den /= divisor;
    while (num > INT_MAX || num < -INT_MAX || den > INT_MAX) {
        num /= 2;
        den = std::max<int64_t>(den / 2, 1);
    }
    glyph.scaleNum = static_cast<int>(num);
    glyph.scaleDen = static_cast<int>(den);
}

int64_t scaled(int64_t value, GlyphItem const& glyph) {
    return value * glyph.scaleNum / std::max(glyph.scaleDen, 1);
}

// Whether a glyph drawn at (tx, ty) (26.6) surely leaves a width x height
// target untouched, judged from its metrics without loading it. The margin
// takes in the sub-pixel shift, the rounding of the rendered bitmap and of
// the scale, and emboldening, which widens an outline by at most 4 x strength.
bool outside(GlyphItem const& glyph, int64_t tx, int64_t ty, int64_t width, int64_t height, int strength) {
    int64_t const margin = 4 * std::abs(int64_t(strength)) + 2 * 64;
    int64_t const left = tx + scaled(glyph.bearingX, glyph) - margin;
    int64_t const right = tx + scaled(int64_t(glyph.bearingX) + glyph.inkWidth, glyph) + margin;
    int64_t const top = ty - scaled(glyph.bearingY, glyph) - margin;
    int64_t const bottom = ty + scaled(glyph.descent, glyph) + margin;
    return right < 0 || bottom < 0 || left >= width * 64 || top >= height * 64;
}

bool breaksLine(char c) {
    return c == '\r' || c == '\n';
}

// Places the shaped glyphs line by line. Positions are worked out in 64 bits
// and checked against layoutLimit before they are stored.
void place(TextLayout& result, std::string const& text, freetype::Face const& first, int size, int anchor) {
    auto& glyphs = result.glyphs;
    bool const middle = anchor == static_cast<int>(layout::TextAnchor::Middle);
    bool const end = anchor == static_cast<int>(layout::TextAnchor::End);
    int64_t const lineAdvance = first.scalable ? first.height : int64_t(size) * 64;
    int64_t const refAscent = first.scalable ? first.ascender : int64_t(size) * first.ascender;

    for (auto& glyph : glyphs)
        if (!breaksLine(text[glyph.cluster]))
            setScale(glyph, first, size);

    std::vector<int64_t> xs(glyphs.size()), ys(glyphs.size());
    int64_t sum = 0, total = 0, lineMax = 0, shift = 0, ascent = 0, widest = 0;
    bool firstLine = true, lineStart = true;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        auto& glyph = glyphs[i];
        char const c = text[glyph.cluster];
        if (c == '\r')
            continue;
        if (c == '\n') {
            xs[i] = sum;
            ys[i] = total;
            glyph.lineBreak = true;
            widest = std::max(widest, sum);
            sum = 0;
            lineMax = 0;
            total += lineAdvance;
            firstLine = false;
            lineStart = true;
            continue;
        }
        if (firstLine)
            ascent = std::max(ascent, scaled(glyph.bearingY, glyph));
        lineMax = std::max(lineMax, scaled(glyph.descent, glyph));
        if (lineStart && (middle || end)) {
            // The line's width as it will be drawn: emoji count at their
            // scaled advance, as they do in sum.
            int64_t lineWidth = 0;
            for (size_t k = i; k < glyphs.size() && !breaksLine(text[glyphs[k].cluster]); ++k)
                lineWidth += scaled(glyphs[k].xAdvance, glyphs[k]);
            int64_t const offset = middle ? lineWidth / 2 : lineWidth;
            sum -= offset;
            shift = std::max(shift, offset);
        }
        xs[i] = sum;
        ys[i] = total;
        sum += scaled(glyph.xAdvance, glyph);
        lineStart = false;
    }
    widest = std::max(widest, sum);

    size_t kept = glyphs.size();
    for (size_t i = 0; i < glyphs.size(); ++i) {
        xs[i] += shift;
        if (std::abs(xs[i]) > layoutLimit || std::abs(ys[i]) > layoutLimit) {
            kept = i;
            break;
        }
        glyphs[i].x = static_cast<int>(xs[i]);
        glyphs[i].y = static_cast<int>(ys[i]);
    }
    if (kept < glyphs.size()) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[Text] Text too large to lay out, cut at byte "
                                                       << glyphs[kept].cluster << " of " << text.size();
        glyphs.resize(kept);
    }

    result.penX = clampToLimit(sum + shift);
    result.penY = clampToLimit(total);
    result.refAscent = clampToLimit(refAscent);
    result.ascent = clampToLimit(ascent);
    result.width = clampToLimit(widest + shift);
    result.bottom = clampToLimit(refAscent + total + lineMax);
}

// Row r of a glyph bitmap, top row first, whichever way FreeType stored it.
unsigned char const* bitmapRow(FT_Bitmap const& bitmap, int64_t r) {
    if (bitmap.pitch >= 0)
        return bitmap.buffer + r * bitmap.pitch;
    return bitmap.buffer + (int64_t(bitmap.rows) - 1 - r) * -int64_t(bitmap.pitch);
}

// The part of a placed glyph inside the target, in glyph rows and columns.
struct Clip {
    int64_t top, left; // glyph's top-left pixel in the target
    int64_t r0, r1;    // rows [r0, r1)
    int64_t k0, k1;    // columns [k0, k1)
    bool empty() const { return r0 >= r1 || k0 >= k1; }
};

Clip clip(int64_t top, int64_t left, int64_t rows, int64_t columns, int64_t height, int64_t width) {
    return {top,
            left,
            std::max<int64_t>(-top, 0),
            std::min(rows, height - top),
            std::max<int64_t>(-left, 0),
            std::min(columns, width - left)};
}

void blendGrey(uint32_t* bitmap, std::size_t stride, FT_Bitmap const& glyph, Clip const& c, uint32_t colour) {
    for (int64_t r = c.r0; r < c.r1; ++r) {
        unsigned char const* source = bitmapRow(glyph, r);
        uint32_t* row = bitmap + static_cast<std::size_t>(c.top + r) * stride;
        for (int64_t k = c.k0; k < c.k1; ++k)
            // Coverage 0 leaves a pixel as it is: the blend's decode and
            // encode give back every byte unchanged.
            if (source[k] != 0) {
                uint32_t& pixel = row[static_cast<std::size_t>(c.left + k)];
                pixel = blendColor(colour, pixel, source[k]);
            }
    }
}

// Bilinear sample of a BGRA glyph at (x, y); the last row and column have
// no neighbour beyond them.
uint32_t sampleBgra(FT_Bitmap const& glyph, double x, double y) {
    int64_t const width = glyph.width, rows = glyph.rows;
    int64_t x0 = static_cast<int64_t>(x), y0 = static_cast<int64_t>(y);
    double fx = x - double(x0), fy = y - double(y0);
    if (x0 >= width - 1) {
        x0 = width - 1;
        fx = 0;
    }
    if (y0 >= rows - 1) {
        y0 = rows - 1;
        fy = 0;
    }
    int64_t const x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, rows - 1);
    unsigned char const* top = bitmapRow(glyph, y0);
    unsigned char const* bottom = bitmapRow(glyph, y1);
    uint32_t result = 0;
    for (int channel = 0; channel < 4; ++channel) {
        double const v = top[x0 * 4 + channel] * (1 - fx) * (1 - fy) + top[x1 * 4 + channel] * fx * (1 - fy) +
                         bottom[x0 * 4 + channel] * (1 - fx) * fy + bottom[x1 * 4 + channel] * fx * fy;
        result |= static_cast<uint32_t>(v) << (8 * channel);
    }
    return result;
}

// Source pixel s tinted by c over destination d.
uint32_t composite(uint32_t s, uint32_t c, uint32_t d) {
    uint32_t const a = (s >> 24) * (c >> 24) / 255;
    uint32_t const dAlpha = d >> 24;
    uint32_t const outAlpha = a + dAlpha * (255 - a) / 255;
    if (outAlpha == 0)
        return 0;
    uint32_t result = outAlpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t const sv = (s >> shift) & 0xFF, cv = (c >> shift) & 0xFF, dv = (d >> shift) & 0xFF;
        uint32_t const v = ((sv * cv / 255) * a + dv * dAlpha * (255 - a) / 255) / outAlpha;
        // Truncated terms can lift a faint pixel past 255; keep it in its byte.
        result |= std::min<uint32_t>(v, 255) << shift;
    }
    return result;
}

void compositeBgra(uint32_t* bitmap, std::size_t stride, FT_Bitmap const& glyph, Clip const& c, int64_t rows,
                   int64_t columns, uint32_t colour) {
    // Corners map onto corners.
    double const xStep =
        double(std::max<int64_t>(glyph.width - 1, 1)) / double(std::max<int64_t>(columns - 1, 1));
    double const yStep =
        double(std::max<int64_t>(glyph.rows - 1, 1)) / double(std::max<int64_t>(rows - 1, 1));
    for (int64_t r = c.r0; r < c.r1; ++r) {
        uint32_t* row = bitmap + static_cast<std::size_t>(c.top + r) * stride;
        for (int64_t k = c.k0; k < c.k1; ++k) {
            uint32_t& pixel = row[static_cast<std::size_t>(c.left + k)];
            pixel = composite(sampleBgra(glyph, double(k) * xStep, double(r) * yStep), colour, pixel);
        }
    }
}

} // namespace

void TextRenderer::loadFonts(std::filesystem::path const& root) {
    for (char const* file : fontFiles)
        addFont(file, root);
    buffer.reset(hb_buffer_create());
    // HarfBuzz hands out a shared inert buffer when it runs out of memory.
    if (!buffer || !hb_buffer_allocation_successful(buffer.get()))
        throw std::runtime_error("[Text] Failed to hb_buffer_create");
}

void TextRenderer::addFont(std::string const& relative, std::filesystem::path const& root) {
    try {
        auto face = std::make_shared<freetype::Face>();
        face->load((root / relative).string());
        face->setSize(32, 0);
        hb_font_t* const font = hb_ft_font_create(face->face, nullptr);
        if (font == nullptr)
            throw std::runtime_error("hb_ft_font_create failed");
        // The HarfBuzz font reads the face: it keeps it alive until it is gone.
        fonts.push_back(
            {face, std::shared_ptr<hb_font_t>(font, [face](hb_font_t* f) { hb_font_destroy(f); }), 0});
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[Canvas] " << e.what();
    }
}

TextLayout TextRenderer::layout(std::string const& text, layout::DrawState const& state) {
    TextLayout result;
    if (fonts.empty())
        return result;
    if (!buffer)
        throw std::logic_error("[Text] Text laid out before its fonts were loaded");
    // HarfBuzz takes the length as an int.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw std::out_of_range("[Text] Text of " + std::to_string(text.size()) +
                                " bytes is too long to shape");
    for (auto& entry : fonts)
        if (shape_(result, entry, text, state.textSize))
            break;
    place(result, text, *fonts.front().face, state.textSize, state.textAnchor);
    return result;
}

bool TextRenderer::shape_(TextLayout& textLayout, FontEntry& entry, std::string const& text, int size) {
    std::lock_guard<std::mutex> lock(mutex);
    freetype::Face& face = *entry.face;
    if (entry.size != size) {
        face.setSize(size, 0);
        hb_ft_font_changed(entry.font.get());
        // Only after success: a failed size must be tried again next time.
        entry.size = size;
    }
    hb_buffer_t* const buf = buffer.get();
    hb_buffer_reset(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(entry.font.get(), buf, nullptr, 0);
    if (!hb_buffer_allocation_successful(buf))
        throw std::runtime_error("[Text] Failed to shape a text of " + std::to_string(text.size()) +
                                 " bytes");
    unsigned count = 0;
    hb_glyph_info_t const* infos = hb_buffer_get_glyph_infos(buf, &count);
    hb_glyph_position_t const* positions = hb_buffer_get_glyph_positions(buf, &count);

    ShapedGlyphs shaped(face);
    auto& existing = textLayout.glyphs;
    if (existing.empty()) {
        existing.reserve(count);
        bool complete = true;
        for (unsigned k = 0; k < count; ++k) {
            existing.push_back(shaped(infos[k], positions[k]));
            complete = complete && infos[k].codepoint != 0;
        }
        return complete;
    }

    // Walk both glyph runs by cluster, span by span, where a span ends at a
    // cluster boundary both runs share; take this font's glyphs only where
    // they fill a span the earlier fonts left missing.
    constexpr uint64_t none = UINT64_MAX;
    auto clusterOfExisting = [&](size_t i) { return i < existing.size() ? existing[i].cluster : none; };
    auto clusterOfNew = [&](size_t j) { return j < count ? infos[j].cluster : none; };
    std::vector<GlyphItem> merged;
    merged.reserve(existing.size());
    bool complete = true;
    size_t i = 0, j = 0;
    while (i < existing.size() || j < count) {
        size_t iEnd = i, jEnd = j;
        uint64_t last = std::max(clusterOfExisting(i), clusterOfNew(j));
        if (last == none)
            last = std::min(clusterOfExisting(i), clusterOfNew(j));
        for (;;) {
            while (clusterOfExisting(iEnd) <= last)
                ++iEnd;
            while (clusterOfNew(jEnd) <= last)
                ++jEnd;
            uint64_t const nextExisting = clusterOfExisting(iEnd), nextNew = clusterOfNew(jEnd);
            if (nextExisting == nextNew)
                break;
            last = std::max(nextExisting, nextNew) - 1;
        }
        bool existingMissing = false, newMissing = false;
        for (size_t k = i; k < iEnd; ++k)
            existingMissing = existingMissing || existing[k].glyph == 0;
        for (size_t k = j; k < jEnd; ++k)
            newMissing = newMissing || infos[k].codepoint == 0;
        if (existingMissing && !newMissing) {
            for (size_t k = j; k < jEnd; ++k)
                merged.push_back(shaped(infos[k], positions[k]));
        } else {
            merged.insert(merged.end(), existing.begin() + i, existing.begin() + iEnd);
            complete = complete && !existingMissing;
        }
        i = iEnd;
        j = jEnd;
    }
    existing.swap(merged);
    return complete;
}

void TextRenderer::render(uint32_t* bitmap, Origin origin, std::size_t width, std::size_t height,
                          std::size_t stride, TextLayout const& textLayout, uint32_t colour, int strength) {
    // No glyph of a layout lies beyond int range, so larger sizes clip the same.
    int64_t const w = static_cast<int64_t>(std::min<std::size_t>(width, INT_MAX));
    int64_t const h = static_cast<int64_t>(std::min<std::size_t>(height, INT_MAX));
    for (auto const& glyph : textLayout.glyphs) {
        if (glyph.lineBreak)
            continue;
        int64_t const tx = int64_t(glyph.x) + glyph.xOffset + origin.x;
        int64_t const ty = int64_t(glyph.y) + glyph.yOffset + origin.y;
        // Most glyphs of a text far larger than its target lie outside it.
        if (outside(glyph, tx, ty, w, h, strength))
            continue;
        freetype::Face const& face = *glyph.face;
        loadGlyph(face, glyph.glyph);
        FT_GlyphSlot const slot = face.face->glyph;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(tx % 64), static_cast<FT_Pos>(ty % 64));
            FT_Outline_Embolden(&slot->outline, strength);
        }
        if (FT_Error const error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL))
            throw std::runtime_error("Failed to render FreeType glyph (err: " + std::to_string(error) + ")");

        FT_Bitmap const& source = slot->bitmap;
        if (source.rows == 0 || source.width == 0)
            continue; // blank, such as a space
        int64_t const rows = scaled(source.rows, glyph), columns = scaled(source.width, glyph);
        Clip const c = clip(ty / 64 - scaled(slot->bitmap_top, glyph),
                            tx / 64 + scaled(slot->bitmap_left, glyph), rows, columns, h, w);
        if (source.pixel_mode == FT_PIXEL_MODE_GRAY && face.scalable) {
            if (!c.empty())
                blendGrey(bitmap, stride, source, c, colour);
        } else if (source.pixel_mode == FT_PIXEL_MODE_BGRA) {
            if (!c.empty())
                compositeBgra(bitmap, stride, source, c, rows, columns, colour);
        } else {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
                << "[Text] Unsupported FreeType pixel_mode: " << int(source.pixel_mode);
        }
    }
}
