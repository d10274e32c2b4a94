/*
 * Checks that PosixError prefixes the system's text for an error number with the call's name, and
 * keeps the number.
 */
#include <display/PosixError.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(PosixError, MessageAndSystemText) {
    PosixError const busy("drmModeSetCrtc", EBUSY);
    EXPECT_STREQ(busy.what(), "drmModeSetCrtc: Device or resource busy");
    EXPECT_EQ(busy.error(), EBUSY);
    EXPECT_STREQ(PosixError("drmModeAddFB", 99999).what(), "drmModeAddFB: Unknown error 99999");
}

} // namespace
