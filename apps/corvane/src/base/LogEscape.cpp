/*
 * Copies text into a log-safe string one byte or one sequence at a time, with Utf8::sequenceLength
 * telling valid multi-byte characters apart from bytes to escape.
 */
#include <base/LogEscape.h>

#include <cstddef>

#include <base/Utf8.h>

namespace {

// Appends one byte as four characters in lower-case hex, so 0x1B gives \x1b.
void appendEscape(std::string& out, unsigned char byte) {
    static char const digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

} // namespace

std::string logEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                appendEscape(out, byte);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        std::size_t const length = Utf8::sequenceLength(text, at);
        // U+0080 to U+009F are the C1 controls.
        bool const c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        // An invalid lead byte escapes only itself, and scanning resumes at the next byte. A C1
        // character escapes both of its bytes, so C2 85 gives \xc2\x85.
        if (length == 0 || c1) {
            std::size_t const bad = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bad; ++i)
                appendEscape(out, static_cast<unsigned char>(text[at + i]));
            at += bad;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}
