#include <color/ColorDef.h>

#include <color/TextScanner.h>

#include <limits>
#include <sstream>

namespace {

// Table order matches the enum values of Space and Standard. Sampling and Range enums start at 1,
// so their indexes are shifted up by one when stored.
constexpr std::string_view kSpaces[] = {"RGB", "YCbCr", "CrYCb"};
constexpr std::string_view kSamplings[] = {"4:2:0", "4:2:2", "4:4:4"};
constexpr std::string_view kStandards[] = {"rec601", "rec709", "rec2020"};
constexpr std::string_view kRanges[] = {"full", "limited"};

// Reads "[sign]digits [blanks] bpc"; anything else (or an out-of-range number) means 8.
int parseBits(color_detail::TextScanner& in) {
    constexpr int kDefault = 8;
    std::string_view r = in.rest();
    std::size_t n = 0;
    if (n < r.size() && (r[n] == '+' || r[n] == '-'))
        ++n;
    // Positions before digits hold only the sign. If no digit follows, as in "bpc" or "-", the
    // default is returned and the cursor does not move.
    std::size_t digits = n;
    while (n < r.size() && r[n] >= '0' && r[n] <= '9')
        ++n;
    if (n == digits)
        return kDefault;
    long long value = 0;
    bool overflow = false;
    for (std::size_t k = digits; k < n; ++k) {
        value = value * 10 + (r[k] - '0');
        // Stops once the magnitude passes INT_MAX + 1. This keeps long digit runs from overflowing
        // the accumulator, yet -2147483648 still reaches the range check below.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            overflow = true;
            break;
        }
    }
    if (r[0] == '-')
        value = -value;
    if (overflow || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return kDefault;
    // Blanks may sit between the number and the unit, so "10 bpc" and "10bpc" both give 10.
    in.advance(n);
    in.skipBlanks();
    if (in.rest().substr(0, 3) != "bpc")
        return kDefault;
    return static_cast<int>(value);
}

} // namespace

ColorDef ColorDef::parse(std::string_view text) {
    color_detail::TextScanner in(text);
    ColorDef def;
    in.skipBlanks();
    int space = in.matchLongest(kSpaces, false);
    if (space < 0)
        return def;
    def.space = static_cast<Space>(space);
    in.skipBlanks();
    int sampling = in.matchLongest(kSamplings, false);
    // Sampling is optional. With no match nothing is consumed and S444 is assumed. A match at
    // index 0 ("4:2:0") stores S420, which is 1.
    def.sampling = static_cast<Sampling>(sampling < 0 ? S444 : sampling + 1);
    in.skipBlanks();
    int standard = in.matchLongest(kStandards, false);
    if (standard < 0)
        return def;
    def.standard = static_cast<Standard>(standard);
    in.skipBlanks();
    int range = in.matchLongest(kRanges, false);
    if (range < 0) {
        // Keep range at its default: the definition stays invalid.
        return def;
    }
    // bpc is set only after space, standard and range have all matched, and that is what makes the
    // definition valid.
    def.range = static_cast<Range>(range + 1);
    in.skipBlanks();
    def.bpc = parseBits(in);
    return def;
}

std::string ColorDef::toString(ColorDef const& def) {
    if (def.bpc == -1)
        return "invalid";
    std::ostringstream os;
    switch (def.space) {
    case RGB:
        os << "RGB";
        break;
    case YCbCr:
        os << "YCbCr";
        break;
    case CrYCb:
        os << "CrYCb";
        break;
    default:
        os << "???";
        break;
    }
    // RGB with 4:4:4 prints no sampling word, because parse assumes S444 when none is given.
    if (def.sampling == S420 || def.sampling == S422 || (def.sampling == S444 && def.space != RGB)) {
        os << ' ' << kSamplings[def.sampling - 1];
    } else if (def.sampling != SamplingNone && def.sampling != S444) {
        os << " ???";
    }
    os << ' ';
    switch (def.standard) {
    case Rec601:
        os << "rec601";
        break;
    case Rec709:
        os << "rec709";
        break;
    case Rec2020:
        os << "rec2020";
        break;
    case DciP3:
        os << "dciP3";
        break;
    default:
        os << "???";
        break;
    }
    os << ' ';
    switch (def.range) {
    case Full:
        os << "full";
        break;
    case Limited:
        os << "limited";
        break;
    default:
        os << "???";
        break;
    }
    // A bit count of 0 or below is left out of the text.
    if (def.bpc > 0)
        os << ' ' << def.bpc << "bpc";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, ColorDef const& def) {
    return os << ColorDef::toString(def);
}
