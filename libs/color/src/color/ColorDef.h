#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// Colour format of a video signal. Plain value; any thread.
struct ColorDef {
    enum Range : std::int32_t { RangeUnknown = 0, Full = 1, Limited = 2 };
    enum Sampling : std::int32_t { SamplingNone = 0, S420 = 1, S422 = 2, S444 = 3 };
    enum Space : std::int32_t { RGB = 0, YCbCr = 1, CrYCb = 2 };
    enum Standard : std::int32_t { Rec601 = 0, Rec709 = 1, Rec2020 = 2, DciP3 = 3 };

    Range range = Full;
    Sampling sampling = SamplingNone;
    Space space = RGB;
    Standard standard = Rec709;
    // -1 marks a definition that was not (or could not be) parsed.
    int bpc = -1;

    bool valid() const { return bpc != -1; }

    // Parses the server's "format" text, e.g. "YCbCr 4:2:2 rec709 limited 10bpc".
    // Never throws; an unusable text yields bpc -1.
    static ColorDef parse(std::string_view text);
    // Text form that parse() reads back to an equal value; "invalid" when bpc is -1.
    static std::string toString(ColorDef const& def);

    friend bool operator==(ColorDef const& a, ColorDef const& b) {
        return a.range == b.range && a.sampling == b.sampling && a.space == b.space &&
               a.standard == b.standard && a.bpc == b.bpc;
    }
    friend bool operator!=(ColorDef const& a, ColorDef const& b) { return !(a == b); }
};

std::ostream& operator<<(std::ostream& os, ColorDef const& def);
