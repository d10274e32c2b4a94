/*
 * Checks what LazyDeviceMapping keeps after a failure: after a failed map it keeps the open
 * device, and after a failed open it keeps nothing.
 */
#include <fpga/LazyDeviceMapping.h>

#include <fpgatest/FakeSystemTree.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>

TEST(LazyDeviceMapping, AFailedMapKeepsTheOpenDeviceForTheNextMap) {
    fpgatest::FakeSystemTree tree;
    tree.writeFile("/dev/mem0", std::string(4096, 'm'));
    LazyDeviceMapping device(tree.root().path("/dev/mem0"), O_RDWR);
    int const fd = device.open();
    // The region callback throws, and the exception reaches the caller. The next map with a good
    // region reuses the same descriptor and sees the file's last byte.
    EXPECT_THROW(device.map([]() -> LazyDeviceMapping::Region { throw std::runtime_error("refused"); }),
                 std::runtime_error);
    std::uint8_t* const start = device.map([] { return LazyDeviceMapping::Region{4096, PROT_READ, 0}; });
    EXPECT_EQ(device.open(), fd);
    EXPECT_EQ(start[4095], 'm');
}

// A missing file makes open throw. After the file appears, open tries again rather than repeating
// the failure.
TEST(LazyDeviceMapping, AFailedOpenKeepsNothing) {
    fpgatest::FakeSystemTree tree;
    LazyDeviceMapping device(tree.root().path("/dev/mem0"), O_RDWR);
    EXPECT_THROW(device.open(), std::runtime_error);
    tree.writeFile("/dev/mem0", std::string(16, 'm'));
    EXPECT_GE(device.open(), 0);
}
