#pragma once

#include <color/Eotf.h>
#include <color/EotfDef.h>

#include <memory>

// Caller overrides of the luminances; each takes effect only when greater than 0.
struct EotfOverrides {
    double content = 0;
    double minLuminance = 0;
    double display = 0;
    bool adjust = false;
};

// The transfer function chosen for an EotfDef with its resolved luminances. Immutable.
struct EotfConfig {
    EotfDef def;
    std::unique_ptr<Eotf::FunctionBase const> transfer;
    bool flag = false;
    double contentPeak = 0;
    double minLuminance = 0;
    // -1 unless the function is 3, 4 or 5 and the overrides asked to adjust.
    double displayPeak = -1;
};

// Picks and parameterises the transfer function for def on a display of
// displayLuminance cd/m². A PQ range that resolves to nothing (e.g. a black
// level at the peak) falls back to the default luminances and logs one line.
// Never throws but for allocation; any thread.
std::shared_ptr<EotfConfig> makeEotfConfig(EotfDef const& def, int displayLuminance,
                                           EotfOverrides const& overrides, bool flag);
