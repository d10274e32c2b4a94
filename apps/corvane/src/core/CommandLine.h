#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The helper's command line. parse() fills the fields, prints the usage and
// version texts itself and adjusts the logger; main owns one record.
class CommandLine {
public:
    static constexpr char kDefaultSocket[] = "/run/corvane.sok";

    // 0: go on into the chosen mode; otherwise the exit status (1) for main
    // to return at once. Throws the options library's errors (unknown
    // option, missing value, repeated option, ambiguous prefix).
    std::int32_t parse(int argc, char const** argv);

    // Positional words: the method, its JSON params, then words nobody uses.
    std::vector<std::string> command;
    std::string socket;
    // PEM public key for upgrade packages; empty keeps the built-in one.
    std::string upgradeKey;
    bool daemon = false;
};
