/*
 * Reads and writes the eotf text. A function name is matched case-insensitively against a spelling
 * table, followed by an optional "min-max" pair of luminances. toString writes names that
 * lower-case to entries of that table. It adds the pair only for PQ with a known peak.
 */
#include <color/EotfDef.h>

#include <color/TextScanner.h>

#include <cstdlib>
#include <sstream>

namespace {

// Lower-case because matchLongest folds the input before comparing. The longest match picks "hdr
// st 2084 (pq)" over "hdr". Entries pair by index with kSpellingFunction.
constexpr std::string_view kSpellings[] = {
    "sdr",         "sdr (srgb)", "sdr (power)",      "sdrpower", "hdr",
    "hdr (trad.)", "pq",         "hdr st 2084 (pq)", "hlg",      "hdr hlg",
};
constexpr EotfDef::Function kSpellingFunction[] = {
    EotfDef::Sdr,
    EotfDef::Sdr,
    EotfDef::SdrPower,
    EotfDef::SdrPower,
    EotfDef::HdrTraditional,
    EotfDef::HdrTraditional,
    EotfDef::Pq,
    EotfDef::Pq,
    EotfDef::Hlg,
    EotfDef::Hlg,
};

// Reads a decimal floating-point number at the cursor. The copy makes strtod
// stop at the end of the view, which need not be NUL-terminated.
bool readNumber(color_detail::TextScanner& in, double& out) {
    std::string rest(in.rest());
    char const* begin = rest.c_str();
    char* end = nullptr;
    // strtod would also accept hex, "inf" and "nan": only plain decimals are numbers here.
    std::size_t n = 0;
    if (n < rest.size() && (rest[n] == '+' || rest[n] == '-'))
        ++n;
    // A number must start with a digit or '.', after an optional sign. This rejects "inf", "nan"
    // and other words strtod would accept.
    if (n >= rest.size() || !((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.'))
        return false;
    // A hex prefix reads as 0, and the cursor stops on the 'x', so the remaining text is not taken
    // as a number.
    if (rest.compare(n, 2, "0x") == 0 || rest.compare(n, 2, "0X") == 0) {
        out = rest[0] == '-' ? -0.0 : 0.0;
        in.advance(n + 1);
        return true;
    }
    double value = std::strtod(begin, &end);
    // Reached for a lone "." or "+.", which pass the first-character test but hold no digits.
    if (end == begin)
        return false;
    out = value;
    in.advance(static_cast<std::size_t>(end - begin));
    return true;
}

} // namespace

EotfDef EotfDef::parse(std::string_view text) {
    color_detail::TextScanner in(text);
    EotfDef def;
    in.skipBlanks();
    int match = in.matchLongest(kSpellings, true);
    def.function = match < 0 ? Unknown : kSpellingFunction[match];
    in.skipBlanks();
    // The first number is stored as the minimum, so "PQ 1000" gives minLuminance 1000 and
    // maxLuminance 0.
    if (!readNumber(in, def.minLuminance))
        return def;
    in.skipBlanks();
    if (in.peek() == '-') {
        in.advance();
        in.skipBlanks();
        // "PQ 0.005-1000" gives 0.005 and 1000. If this read fails, maxLuminance stays 0.
        readNumber(in, def.maxLuminance);
    }
    return def;
}

std::string EotfDef::toString(EotfDef const& def) {
    std::ostringstream os;
    // Unknown falls to the default case and is written as SDR.
    switch (def.function) {
    case SdrPower:
        os << "SDR (Power)";
        break;
    case HdrTraditional:
        os << "HDR (trad.)";
        break;
    case Pq:
        os << "HDR ST 2084 (PQ)";
        break;
    case Hlg:
        os << "HDR HLG";
        break;
    default:
        os << "SDR";
        break;
    }
    if (def.function == Pq && def.maxLuminance > 0)
        os << ' ' << def.minLuminance << '-' << def.maxLuminance;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, EotfDef const& def) {
    return os << EotfDef::toString(def);
}
