/*
 * Tests EotfDef::parse against a table of strings, each with its expected function and minimum and
 * maximum luminance. It also tests toString and operator<< against expected labels, then
 * round-trips one PQ definition through toString and parse.
 */
#include <color/EotfDef.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One parse row: the input text and the function and luminances it must produce.
struct ParseCase {
    char const* text;
    EotfDef::Function function;
    double minLuminance;
    double maxLuminance;
};

TEST(EotfDef, ParseTable) {
    // A lone number after "pq" becomes the minimum, not the maximum, and "hdr10" yields a minimum
    // of 10 from its trailing digits. "inf" stops the number reading and leaves both luminances at
    // 0. Numbers are still read when no function name is recognised, as "5-6" shows, while a name
    // that doesn't match anything ("linear 5") gives Unknown and no numbers.
    ParseCase const cases[] = {
        {"", EotfDef::Unknown, 0, 0},
        {"   ", EotfDef::Unknown, 0, 0},
        {"SDR", EotfDef::Sdr, 0, 0},
        {"sdr (sRGB)", EotfDef::Sdr, 0, 0},
        {"SDR (Power)", EotfDef::SdrPower, 0, 0},
        {"sdrpower", EotfDef::SdrPower, 0, 0},
        {"HDR", EotfDef::HdrTraditional, 0, 0},
        {"HDR (trad.)", EotfDef::HdrTraditional, 0, 0},
        {"HDR HLG", EotfDef::Hlg, 0, 0},
        {"hdr hlg", EotfDef::Hlg, 0, 0},
        {"hlg", EotfDef::Hlg, 0, 0},
        {"HDR ST 2084 (PQ) 0.005-1000", EotfDef::Pq, 0.005, 1000},
        {"PQ 0.005-1000", EotfDef::Pq, 0.005, 1000},
        {"PQ 0.005 - 1000", EotfDef::Pq, 0.005, 1000},
        {"pq 1000", EotfDef::Pq, 1000, 0},
        {"pq 0.01 -", EotfDef::Pq, 0.01, 0},
        {"pq 1e-05-4000 nits", EotfDef::Pq, 1e-05, 4000},
        {"hdr10", EotfDef::HdrTraditional, 10, 0},
        {"pq inf-1000", EotfDef::Pq, 0, 0},
        {"linear 5", EotfDef::Unknown, 0, 0},
        {"5-6", EotfDef::Unknown, 5, 6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EotfDef d = EotfDef::parse(c.text);
        EXPECT_EQ(d.function, c.function);
        EXPECT_DOUBLE_EQ(d.minLuminance, c.minLuminance);
        EXPECT_DOUBLE_EQ(d.maxLuminance, c.maxLuminance);
    }
}

TEST(EotfDef, PrintTable) {
    // Braced EotfDef values list the function, then the maximum, then the minimum, so {Pq, 1000,
    // 0.005} prints as "0.005-1000". Only PQ with a positive maximum prints a range, and Unknown
    // or out-of-range functions print "SDR".
    struct {
        EotfDef def;
        char const* printed;
    } const cases[] = {
        {{EotfDef::Pq, 1000, 0.005}, "HDR ST 2084 (PQ) 0.005-1000"},
        {{EotfDef::Pq, 0, 0.005}, "HDR ST 2084 (PQ)"},
        {{EotfDef::Pq, 4000, 1e-05}, "HDR ST 2084 (PQ) 1e-05-4000"},
        {{EotfDef::HdrTraditional, 1000, 0}, "HDR (trad.)"},
        {{EotfDef::Hlg, 0, 0}, "HDR HLG"},
        {{EotfDef::SdrPower, 0, 0}, "SDR (Power)"},
        {{EotfDef::Sdr, 0, 0}, "SDR"},
        {{EotfDef::Unknown, 0, 0}, "SDR"},
        {{static_cast<EotfDef::Function>(42), 0, 0}, "SDR"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(EotfDef::toString(c.def), c.printed);
        std::ostringstream os;
        os << c.def;
        EXPECT_EQ(os.str(), c.printed);
    }
    // The PQ label with its range must parse back to the same value, since parse accepts the full
    // "HDR ST 2084 (PQ)" name.
    EotfDef pq{EotfDef::Pq, 1000, 0.005};
    EXPECT_EQ(EotfDef::parse(EotfDef::toString(pq)), pq);
}

} // namespace
