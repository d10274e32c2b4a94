/*
 * Validates and repairs UTF-8 with one routine, sequenceLength, which checks one sequence at a
 * time. isValid walks it across the text and skips ASCII runs. repaired copies each good sequence
 * and replaces each bad byte.
 */
#include <base/Utf8.h>

namespace Utf8 {
namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Index of the first byte at or after `from` that is not plain ASCII.
std::size_t skipAscii(std::string_view text, std::size_t from) {
    while (from < text.size() && static_cast<unsigned char>(text[from]) < 0x80)
        ++from;
    return from;
}

} // namespace

std::size_t sequenceLength(std::string_view text, std::size_t at) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte's range also shuts out overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // For E0 the second byte must be A0 or above, so E0 80 80, an overlong form of U+0000,
        // fails. For ED it stops at 9F, which keeps out surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // F0 needs 90 or above, against overlong forms, and F4 stops at 8F, so nothing above
        // U+10FFFF passes.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so no byte past the end of `text` is read.
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(i)))
            return 0;
    }
    return length;
}

bool isValid(std::string_view text) {
    for (std::size_t at = skipAscii(text, 0); at < text.size(); at = skipAscii(text, at)) {
        std::size_t const length = sequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t const length = sequenceLength(text, at);
        // One replacement goes in per bad byte, then scanning starts afresh at the next byte, so a
        // cut-short E2 82 at the end gives two replacements.
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

} // namespace Utf8
