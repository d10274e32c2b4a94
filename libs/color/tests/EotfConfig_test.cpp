/*
 * Tests makeEotfConfig, which takes an EotfDef, a display luminance, EotfOverrides and a flag, and
 * returns a config that holds a transfer object plus the luminances it settled on. The tests
 * identify the chosen curve class through dynamic_cast and check the peaks and black level handed
 * to it. They also check how overrides replace parsed values. The last test redirects std::clog to
 * confirm that an empty PQ range falls back to defaults and logs exactly one line.
 */
#include <color/EotfConfig.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

namespace {

// Returns null when the config's transfer is not a T, so ASSERT_TRUE(as<T>(...)) checks which
// curve class was chosen.
template <class T> T const* as(EotfConfig const& c) {
    return dynamic_cast<T const*>(c.transfer.get());
}

TEST(EotfConfig, PreviewArgumentsPickFunctionsAndLuminances) {
    EotfOverrides none;
    // The display luminance 100 becomes the EETF's target peak, the 1000 maximum becomes its
    // source peak, and the final true ends up in flag.
    auto pq = makeEotfConfig({EotfDef::Pq, 1000, 0}, 100, none, true);
    ASSERT_TRUE(as<Eotf::PqBt23906Eetf>(*pq));
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*pq)->sourcePeak(), 1000);
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*pq)->targetPeak(), 100);
    EXPECT_TRUE(pq->flag);
    EXPECT_EQ(pq->contentPeak, 1000);
    EXPECT_EQ(pq->displayPeak, -1);

    // With no content maximum, the source peak falls back to the display's 100, which gives an
    // identity-peak EETF.
    auto bare = makeEotfConfig({EotfDef::Pq, 0, 0}, 100, none, false);
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*bare)->sourcePeak(), 100);
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*bare)->targetPeak(), 100);
    EXPECT_FALSE(bare->flag);

    auto hlg = makeEotfConfig({EotfDef::Hlg, 0, 0}, 100, none, true);
    ASSERT_TRUE(as<Eotf::HlgEotf>(*hlg));
    EXPECT_EQ(as<Eotf::HlgEotf>(*hlg)->peak(), 100);

    // The traditional HDR curve ignores the 4000 content peak and takes the display's 100 as its
    // peak.
    auto hdr = makeEotfConfig({EotfDef::HdrTraditional, 4000, 0}, 100, none, true);
    ASSERT_TRUE(as<Eotf::HdrEotf>(*hdr));
    EXPECT_EQ(as<Eotf::HdrEotf>(*hdr)->peak(), 100);

    // Unknown, Sdr and SdrPower each get the sRGB curve, whatever luminances they carry.
    for (auto f : {EotfDef::Unknown, EotfDef::Sdr, EotfDef::SdrPower})
        EXPECT_TRUE(as<Eotf::SRgb>(*makeEotfConfig({f, 1000, 0}, 100, none, true)));
}

TEST(EotfConfig, DefaultsAndOverrides) {
    // Without a display luminance the content peak is also the display's.
    auto noDisplay = makeEotfConfig({EotfDef::Pq, 0, 0}, 0, EotfOverrides{}, true);
    EXPECT_EQ(noDisplay->contentPeak, 10000);
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*noDisplay)->targetPeak(), 10000);

    // These overrides replace the parsed peak 1000 and black 0.005: the content peak becomes 4000,
    // the minimum luminance 0.05 (which is also the EETF's source black), and the display peak
    // 600.
    EotfOverrides o{4000, 0.05, 600, true};
    auto pq = makeEotfConfig({EotfDef::Pq, 1000, 0.005}, 100, o, true);
    EXPECT_EQ(pq->contentPeak, 4000);
    EXPECT_EQ(pq->minLuminance, 0.05);
    EXPECT_EQ(pq->displayPeak, 600);
    EXPECT_EQ(as<Eotf::PqBt23906Eetf>(*pq)->sourceBlack(), 0.05);

    // The display peak never exceeds the content peak.
    auto capped = makeEotfConfig({EotfDef::Pq, 0, 0}, 1000, EotfOverrides{300, 0, 0, true}, true);
    EXPECT_EQ(capped->displayPeak, 300);

    // A zero display-peak override leaves -1 for SDR, but for PQ it falls back to the display
    // luminance of 100.
    EXPECT_EQ(makeEotfConfig({EotfDef::Sdr, 0, 0}, 100, EotfOverrides{0, 0, 0, true}, true)->displayPeak, -1);
    EXPECT_EQ(makeEotfConfig({EotfDef::Pq, 0, 0}, 100, EotfOverrides{0, 0, 0, true}, true)->displayPeak, 100);
}

TEST(EotfConfig, EmptyPqRangeFallsBackToDefaultsAndLogsOnce) {
    std::ostringstream captured;
    // std::clog is pointed at captured so the warning can be read afterwards. It is restored on
    // the next statement, before any ASSERT can leave the test early.
    auto* old = std::clog.rdbuf(captured.rdbuf());
    // "pq 1000": a black level of 1000 and no peak.
    auto config = makeEotfConfig(EotfDef::parse("pq 1000"), 100, EotfOverrides{}, true);
    std::clog.rdbuf(old);

    auto const* pq = as<Eotf::PqBt23906Eetf>(*config);
    ASSERT_TRUE(pq);
    EXPECT_EQ(pq->sourceBlack(), 0);
    EXPECT_EQ(pq->sourcePeak(), 100);
    // Samples the curve at 64 evenly spaced signals from 0 to 1, so a NaN or infinity produced by
    // the fallback range would fail the test.
    for (int i = 0; i < 64; ++i) {
        double v = config->transfer->apply(i / 63.0);
        ASSERT_TRUE(std::isfinite(v)) << i;
    }
    std::string log = captured.str();
    EXPECT_NE(log.find("PQ luminance range 1000-100 is empty"), std::string::npos) << log;
    // The first newline being the last character means exactly one line was logged.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
}

} // namespace
