/*
 * Parses colour strings into a packed 0xAARRGGBB word and prints them back. matchesHex and
 * matchesFunctional each try their grammars and store the raw channels and scaling hints in a
 * ColorParse. parseColor then applies the scales, rounds the alpha and packs the result. A failed
 * parse throws; getColor catches it, logs it and returns 0xFFFFFFFF. formatColor prints #rrggbbaa
 * with alpha last, unlike the packed order.
 */
#include <layout/core/Color.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <boost/optional.hpp>
#include <boost/spirit/include/qi.hpp>

#include <zarn/logger/logger>

namespace qi = boost::spirit::qi;

namespace {

using Iterator = char const*;

[[noreturn]] void failParse() {
    throw std::runtime_error("Failed to parse RGB");
}

// A channelScale of 0 means channels are taken as read, 17 widens one hex digit (0xF to 255), and
// 2.55 turns a percentage into a byte. When set, alphaScale replaces channelScale for the alpha
// only. alphaByte stays 255 (opaque) unless an alpha is given.
struct ColorParse {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    uint32_t alphaByte = 255;
    bool alphaGiven = false;
    float alphaValue = 0;
    float channelScale = 0;
    float alphaScale = 0;
};

// Low 8 bits of a rounded, non-negative alpha. The float may be far beyond any
// integer type (an alpha of 1e30 is accepted), so large values take their low
// bits through fmod instead of an out-of-range conversion.
uint32_t lowByteOf(float value) {
    // NaN, infinite and negative alphas throw. Otherwise the value keeps only its low byte, so 300
    // becomes 44.
    if (!std::isfinite(value) || value < 0)
        failParse();
    if (value < 4294967296.0f)
        return static_cast<uint32_t>(value) & 0xFF;
    // fmod(value, 256) gives the same low byte for values too large to convert to uint32_t.
    return static_cast<uint32_t>(std::fmod(value, 256.0f));
}

bool matchesHex(std::string_view text, ColorParse& out) {
    qi::uint_parser<uint32_t, 16, 2, 2> const hex2;
    qi::uint_parser<uint32_t, 16, 1, 1> const hex1;
    uint32_t r = 0, g = 0, b = 0;
    boost::optional<uint32_t> a;

    Iterator first = text.data();
    Iterator const last = text.data() + text.size();
    // Only a full match counts. "#rgb" and "#rgba" fail this two-digit grammar and fall through to
    // the one-digit one; eight digits give an alpha read as is.
    if (qi::parse(first, last, '#' >> hex2 >> hex2 >> hex2 >> -hex2, r, g, b, a) && first == last) {
        out.red = r;
        out.green = g;
        out.blue = b;
        if (a) {
            out.alphaGiven = true;
            out.alphaValue = static_cast<float>(*a);
        }
        return true;
    }
    // The failed attempt may have filled a and moved first, so both are reset.
    a = boost::none;
    first = text.data();
    if (qi::parse(first, last, '#' >> hex1 >> hex1 >> hex1 >> -hex1, r, g, b, a) && first == last) {
        out.red = r;
        out.green = g;
        out.blue = b;
        // alphaScale stays 0, so a one-digit alpha is widened by 17 as well: "#fff8" gives alpha
        // 8·17 = 136 (0x88).
        out.channelScale = 17;
        if (a) {
            out.alphaGiven = true;
            out.alphaValue = static_cast<float>(*a);
        }
        return true;
    }
    return false;
}

bool matchesFunctional(std::string_view text, ColorParse& out) {
    using qi::lit;
    qi::uint_parser<uint32_t> const n;
    qi::real_parser<float, qi::ureal_policies<float>> const r;
    // phrase_parse skips ASCII whitespace between tokens. "rgb(" and "rgba(" are single literals,
    // so no space may appear inside them.
    auto const& space = boost::spirit::ascii::space;
    Iterator const begin = text.data();
    Iterator const last = text.data() + text.size();
    uint32_t c0 = 0, c1 = 0, c2 = 0, p = 0;
    float real = 0;

    auto whole = [&](auto const& grammar, auto&... attributes) {
        Iterator first = begin;
        return qi::phrase_parse(first, last, grammar, space, attributes...) && first == last;
    };
    auto setChannels = [&](float channelScale) {
        // Only the low byte is kept, so rgb(300,0,0) gives a red of 44.
        out.red = c0 & 0xFF;
        out.green = c1 & 0xFF;
        out.blue = c2 & 0xFF;
        out.channelScale = channelScale;
    };

    if (whole(lit("rgb(") >> n >> ',' >> n >> ',' >> n >> ')', c0, c1, c2)) {
        setChannels(0);
        return true;
    }
    if (whole(lit("rgb(") >> n >> '%' >> ',' >> n >> '%' >> ',' >> n >> '%' >> ')', c0, c1, c2)) {
        setChannels(2.55f);
        out.alphaGiven = true;
        // Percent rgb() counts as an alpha of 100%, which 2.55 scales to 255, fully opaque.
        out.alphaValue = 100;
        return true;
    }
    if (whole(lit("rgba(") >> n >> ',' >> n >> ',' >> n >> ',' >> r >> ')', c0, c1, c2, real)) {
        setChannels(0);
        out.alphaGiven = true;
        out.alphaValue = real;
        // The alpha is a 0..1 fraction: 0.5 times 255 is 127.5, which rounds to 128 (0x80).
        out.alphaScale = 255;
        return true;
    }
    if (whole(lit("rgba(") >> n >> '%' >> ',' >> n >> '%' >> ',' >> n >> '%' >> ',' >> r >> ')', c0, c1, c2,
              real)) {
        setChannels(2.55f);
        out.alphaGiven = true;
        out.alphaValue = real;
        out.alphaScale = 255;
        return true;
    }
    if (whole(lit("rgba(") >> n >> '%' >> ',' >> n >> '%' >> ',' >> n >> '%' >> ',' >> n >> '%' >> ')', c0,
              c1, c2, p)) {
        setChannels(2.55f);
        out.alphaGiven = true;
        // An integer percentage alpha is scaled by channelScale: 50% becomes 127.5 and then 128.
        out.alphaValue = static_cast<float>(p);
        return true;
    }
    return false;
}

} // namespace

uint32_t parseColor(std::string_view text) {
    ColorParse c;
    if (!matchesHex(text, c) && !matchesFunctional(text, c))
        failParse();

    // Single precision on purpose: 100% must give 255 and a 50% alpha 0x80.
    if (c.channelScale > 1) {
        // The cast truncates, so a 50% channel gives 127 while a 50% alpha, which is rounded,
        // gives 128.
        c.red = static_cast<uint32_t>(static_cast<float>(c.red) * c.channelScale) & 0xFF;
        c.green = static_cast<uint32_t>(static_cast<float>(c.green) * c.channelScale) & 0xFF;
        c.blue = static_cast<uint32_t>(static_cast<float>(c.blue) * c.channelScale) & 0xFF;
    }
    if (c.alphaGiven) {
        // alphaScale wins when set, otherwise channelScale applies. If both are 0, the alpha is
        // used as read, as for "#rrggbbaa".
        float const scale = c.alphaScale > 0 ? c.alphaScale : c.channelScale;
        float const value = scale > 0 ? c.alphaValue * scale : c.alphaValue;
        c.alphaByte = lowByteOf(std::round(value));
    }
    // Packs the bytes as alpha, red, green, blue from the high byte down.
    return c.alphaByte << 24 | c.red << 16 | c.green << 8 | c.blue;
}

std::string formatColor(uint32_t const& color) {
    char buffer[10];
    // Ten bytes hold '#', eight hex digits and the terminator. Alpha is printed last.
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                  color & 0xFF, (color >> 24) & 0xFF);
    return buffer;
}

namespace layout {

uint32_t getColor(std::string const& text) {
    try {
        return parseColor(text);
    } catch (std::exception const&) {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
            << "[Layouts] Failed to parse color '" << text << "'";
        // Any parse failure gives opaque white.
        return 0xFFFFFFFF;
    }
}

} // namespace layout
