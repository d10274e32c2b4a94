/*
 * Scans the text once with one index shared by the loop and the escape lambda: each pass skips
 * white space, then reads one quoted or bare argument, until the text ends.
 */
#include <controller/parseActionArguments.h>

namespace {

bool isSpace(unsigned char c) {
    // The space character plus the ASCII control range from tab through carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isPrintable(unsigned char c) {
    // Visible ASCII only, so space, control bytes and bytes from 0x7F up can neither start nor
    // continue a bare argument.
    return c >= 0x21 && c <= 0x7E;
}

} // namespace

std::vector<std::string> parseActionArguments(std::string const& text) {
    std::vector<std::string> arguments;
    std::size_t const end = text.size();
    std::size_t i = 0;
    // Each escape needs a character after it, inside quotes or not.
    auto escaped = [&](std::string& out) {
        if (i + 1 >= end)
            throw ActionArgumentsError("Expected a character after '\\' at the end of the arguments");
        out += text[i + 1];
        i += 2;
    };
    for (;;) {
        while (i < end && isSpace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == end)
            return arguments;
        unsigned char const first = static_cast<unsigned char>(text[i]);
        std::string argument;
        if (first == '"') {
            ++i;
            // Any byte but a backslash or the closing quote is kept, so quoted arguments may hold
            // spaces, control bytes and bytes from 0x80; two quotes with nothing between give an
            // empty argument.
            for (;;) {
                if (i == end)
                    throw ActionArgumentsError("Expected '\"' to close a quoted argument");
                if (text[i] == '\\')
                    escaped(argument);
                else if (text[i] == '"') {
                    ++i;
                    break;
                } else
                    argument += text[i++];
            }
        } else if (isPrintable(first)) {
            // A double quote ends the run without being consumed, so ab"cd" gives two arguments,
            // ab and cd; any other non-printable byte also ends it, and unless that byte is white
            // space the next pass throws.
            while (i < end) {
                unsigned char const c = static_cast<unsigned char>(text[i]);
                if (c == '\\')
                    escaped(argument);
                else if (isPrintable(c) && c != '"')
                    argument += text[i++];
                else
                    break;
            }
        } else {
            // Neither white space nor the start of an argument: the rest is unparsable.
            throw std::runtime_error("Failed to parse command line");
        }
        arguments.push_back(std::move(argument));
    }
}
