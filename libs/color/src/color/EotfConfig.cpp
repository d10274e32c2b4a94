/*
 * Builds an EotfConfig from a parsed EotfDef. resolve merges the definition's luminances, the
 * display luminance and the caller overrides. One transfer function is then constructed from the
 * clamped values. The PQ range is checked first with the same clamps the constructor receives, so
 * its invalid_argument never leaves this function.
 */
#include <color/EotfConfig.h>

#include <zarn/logger/logger>

#include <algorithm>

namespace {

struct Luminances {
    double content;
    double black;
    double display;
};

// Example: defMax 1000 with display 600 and no overrides gives content 1000 and display 600.
// defMax 0 with display 0 gives 10000 for both. Display is capped at content, so a display
// override of 2000 with content 1000 yields 1000.
Luminances resolve(double defMax, double defMin, int displayLuminance, EotfOverrides const& o) {
    double n = displayLuminance;
    double contentDefault;
    double displayDefault;
    if (n >= 1) {
        displayDefault = n;
        contentDefault = defMax >= 100 ? defMax : n;
    } else {
        contentDefault = displayDefault = defMax >= 100 ? defMax : 10000;
    }
    Luminances l;
    l.content = o.content > 0 ? o.content : contentDefault;
    l.black = o.minLuminance > 0 ? o.minLuminance : defMin;
    l.display = o.display > 0 ? o.display : displayDefault;
    l.display = std::min(l.display, l.content);
    return l;
}

bool pqRangeUsable(Luminances const& l) {
    // Same clamps as the constructor call below. PQ(peak) <= PQ(black) is exactly the condition
    // under which PqBt23906Eetf throws, and the display clamp to at least 100 satisfies the
    // constructor's other check.
    double black = std::clamp(l.black, 0.0, 100.0);
    double peak = std::clamp(l.content, 100.0, 10000.0);
    return Eotf::pqEncode(peak) > Eotf::pqEncode(black);
}

} // namespace

std::shared_ptr<EotfConfig> makeEotfConfig(EotfDef const& def, int displayLuminance,
                                           EotfOverrides const& overrides, bool flag) {
    auto config = std::make_shared<EotfConfig>();
    Luminances l = resolve(def.maxLuminance, def.minLuminance, displayLuminance, overrides);

    switch (def.function) {
    case EotfDef::Pq:
        if (!pqRangeUsable(l)) {
            // A black level at or above the peak ("pq 1000") leaves no range to map.
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "[Color] PQ luminance range " << l.black << "-" << l.content
                << " is empty, using the default luminances";
            // Empty overrides and zero definition luminances resolve the black level to 0, below a
            // content peak clamped to at least 100.
            l = resolve(0, 0, displayLuminance, EotfOverrides{});
        }
        config->transfer = std::make_unique<Eotf::PqBt23906Eetf>(std::clamp(l.black, 0.0, 100.0),
                                                                 std::clamp(l.content, 100.0, 10000.0),
                                                                 std::clamp(l.display, 100.0, 10000.0));
        break;
    case EotfDef::Hlg:
        config->transfer = std::make_unique<Eotf::HlgEotf>(l.display);
        break;
    case EotfDef::HdrTraditional:
        config->transfer = std::make_unique<Eotf::HdrEotf>(std::clamp(l.display, 100.0, 10000.0));
        break;
    default:
        // Sdr, SdrPower and Unknown all take the sRGB curve.
        config->transfer = std::make_unique<Eotf::SRgb>();
        break;
    }

    config->def = def;
    config->flag = flag;
    // contentPeak and minLuminance hold the values after any fallback but before clamping.
    config->contentPeak = l.content;
    config->minLuminance = l.black;
    config->displayPeak = def.isHdr() && overrides.adjust ? l.display : -1;
    return config;
}
