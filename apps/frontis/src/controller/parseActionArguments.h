// Splits a menu action's argument text into arguments.
//
// Arguments are separated by white space. A quoted argument runs to the next
// unescaped double quote; a bare one is a run of printable characters other
// than white space and the double quote. In both, a backslash takes the next
// character literally. Throws std::runtime_error "Failed to parse command
// line" when text that can start no argument (a control character or a byte
// from 0x80 outside quotes) follows, and ActionArgumentsError for a missing
// closing quote or a backslash at the end of the text.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct ActionArgumentsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> parseActionArguments(std::string const& text);
