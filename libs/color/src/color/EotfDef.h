#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// Transfer function of a signal with its optional mastering luminances. Plain value.
struct EotfDef {
    enum Function : std::int32_t {
        Unknown = 0,
        Sdr = 1,
        SdrPower = 2,
        HdrTraditional = 3,
        Pq = 4,
        Hlg = 5,
    };

    Function function = Sdr;
    double maxLuminance = 0; // cd/m², 0 = not given
    double minLuminance = 0; // cd/m², 0 = not given

    // True for the functions that get the transfer-function pass (3, 4, 5).
    bool isHdr() const { return function == HdrTraditional || function == Pq || function == Hlg; }

    // Parses "eotf" texts such as "PQ 0.005-1000"; an unknown name gives function 0.
    // Never throws.
    static EotfDef parse(std::string_view text);
    static std::string toString(EotfDef const& def);

    friend bool operator==(EotfDef const& a, EotfDef const& b) {
        return a.function == b.function && a.maxLuminance == b.maxLuminance &&
               a.minLuminance == b.minLuminance;
    }
    friend bool operator!=(EotfDef const& a, EotfDef const& b) { return !(a == b); }
};

std::ostream& operator<<(std::ostream& os, EotfDef const& def);
