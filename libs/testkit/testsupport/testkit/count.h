// Counting a text's parts in a program's output or log.
#pragma once

#include <string>

namespace testkit {

// Occurrences of part in text, none overlapping.
inline int count(std::string const& text, std::string const& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace testkit
