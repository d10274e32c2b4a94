/*
 * Checks that SystemRoot::path places a system path below the root: one or more trailing slashes
 * on the root join with a single slash, and both "/" and the default root leave the path as it is.
 */
#include <fpga/SystemRoot.h>

#include <gtest/gtest.h>

namespace {

TEST(SystemRoot, JoinsSystemPathsBelowTheRoot) {
    struct Case {
        char const* root;
        char const* systemPath;
        char const* expected;
    };
    Case const cases[] = {
        {"/", "/dev/uio0", "/dev/uio0"},
        {"/tmp/t", "/dev/uio0", "/tmp/t/dev/uio0"},
        {"/tmp/t/", "/sys/class/udmabuf/udmabuf_lcd", "/tmp/t/sys/class/udmabuf/udmabuf_lcd"},
        {"/tmp/t//", "/dev/x", "/tmp/t/dev/x"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(SystemRoot(c.root).path(c.systemPath), c.expected) << c.root << " + " << c.systemPath;
    EXPECT_EQ(SystemRoot().path("/sys/class/fpga_manager/fpga0/state"),
              "/sys/class/fpga_manager/fpga0/state");
}

} // namespace
