/*
 * Checks UioDevice against a FakeSystemTree that builds a sysfs platform entry and a /dev/uio node
 * under a temporary root. Each case clears /sys, lays out only the entries it needs, constructs
 * UioDevice from the device name and the tree's root, and then checks the node path, size, offset
 * and map index, or the error text. A missing platform entry, uio directory or map, or a malformed
 * attribute, makes construction throw. An unreadable size shows up only as -1 and fails later in
 * map(). A map() that failed can succeed on a later call once the node exists.
 */
#include <fpga/UioDevice.h>

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/errorOf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

using fpgatest::errorOf;

// UioDevice looks up this platform device name; platform is the sysfs directory the fake tree
// creates for it, and every error path below starts there.
constexpr char const* device = "80000000.shm";
std::string const platform = "/sys/devices/platform/amba/80000000.shm";

class UioDeviceTest : public ::testing::Test {
protected:
    fpgatest::FakeSystemTree tree;
};

TEST_F(UioDeviceTest, MapsTheRegionAtItsPageAndOffset) {
    // Offsets are positions inside a page, so the cases use the fake tree's page size to place
    // regions across a page boundary and at the end of a page.
    std::uint64_t const page = fpgatest::FakeSystemTree::pageSize();
    struct Case {
        int mapIndex;
        std::uint64_t offset;
        std::uint64_t size;
    };
    Case const cases[] = {
        {0, 0, 0x1000},
        {0, 0x10, page},       // runs into a second page
        {1, 0x80, 0x200},      // the second map: one page into the device
        {2, page - 8, 0x2000}, // starts at the end of its page
    };
    for (Case const& c : cases) {
        SCOPED_TRACE("map" + std::to_string(c.mapIndex) + " offset " + std::to_string(c.offset));
        // Each case starts from an empty /sys so that entries left by the previous case cannot be
        // found first.
        fs::remove_all(tree.path("/sys"));
        // addUioDevice returns the byte position in /dev/uio3 where the region starts; HEAD and
        // TAIL mark its first and last four bytes, so both the mapping's base and its length are
        // checked.
        std::uint64_t const start = tree.addUioDevice(device, c.size, c.offset, "uio3", c.mapIndex);
        // .staging is a dot entry beside uio3, and the lookup must skip it and still report uio3.
        tree.makeDirectory(platform + "/uio/.staging");
        tree.writeBytes("/dev/uio3", start, "HEAD");
        tree.writeBytes("/dev/uio3", start + c.size - 4, "TAIL");

        UioDevice uio(device, tree.root());
        EXPECT_EQ(uio.devicePath(), tree.path("/dev/uio3"));
        EXPECT_EQ(uio.size(), std::int64_t(c.size));
        EXPECT_EQ(uio.offset(), std::int64_t(c.offset));
        EXPECT_EQ(uio.mapIndex(), c.mapIndex);

        std::uint8_t* region = uio.map();
        // A second map() must return the same pointer, so the region is mapped once and reused.
        EXPECT_EQ(uio.map(), region);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(region), 4), "HEAD");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(region) + c.size - 4, 4), "TAIL");
        // Writing through the mapping must reach the node file at the same position, so the
        // mapping writes back to the device node.
        std::memcpy(region + c.size - 4, "last", 4);
        EXPECT_EQ(tree.readBytes("/dev/uio3", start + c.size - 4, 4), "last");
    }
}

// Construction fails at the first missing level, and the message gives the full path and a hint
// with no space after the closing quote.
TEST_F(UioDeviceTest, MissingDeviceOrRegionFailsCreation) {
    struct Case {
        char const* what;
        void (*prepare)(fpgatest::FakeSystemTree const&);
        std::string error; // after the tree's root
    };
    Case const cases[] = {
        {"no platform device", [](fpgatest::FakeSystemTree const&) {}, platform + "/uio' Driver not loaded?"},
        {"only dot entries under uio",
         [](fpgatest::FakeSystemTree const& t) {
             // .uio0 is a dot directory and uio1 a plain file, so neither counts as a device
             // directory.
             t.makeDirectory(platform + "/uio/.uio0");
             t.writeFile(platform + "/uio/uio1", "");
         },
         platform + "/uio' Driver not loaded?"},
        {"no maps", [](fpgatest::FakeSystemTree const& t) { t.makeDirectory(platform + "/uio/uio0"); },
         platform + "/uio/uio0/maps' Device not bound correctly?"},
        {"empty maps",
         [](fpgatest::FakeSystemTree const& t) { t.makeDirectory(platform + "/uio/uio0/maps/.x"); },
         platform + "/uio/uio0/maps' Device not bound correctly?"},
    };
    for (Case const& c : cases) {
        fs::remove_all(tree.path("/sys"));
        // prepare builds only the partial tree for its case on top of the emptied /sys.
        c.prepare(tree);
        EXPECT_EQ(errorOf([&] { UioDevice(device, tree.root()); }), "Failed to open '" + tree.path(c.error))
            << c.what;
    }
}

TEST_F(UioDeviceTest, RegionAttributesAreReadStrictly) {
    std::string const region = platform + "/uio/uio0/maps/map0";
    struct Case {
        char const* file;
        char const* text;
    };
    // Zero or negative sizes, an empty line, a trailing space and a non-numeric offset all fail,
    // and the error quotes the offending attribute file.
    Case const cases[] = {
        {"size", "0x0\n"},     {"size", "-0x1000\n"}, {"size", "\n"},
        {"size", "0x1000 \n"}, {"offset", "-1\n"},    {"offset", "zero\n"},
    };
    for (Case const& c : cases) {
        fs::remove_all(tree.path("/sys"));
        // With no arguments addUioDevice builds a tree that constructs, so only the overwritten
        // file is bad.
        tree.addUioDevice();
        tree.writeFile(region + "/" + c.file, c.text);
        std::string const error = errorOf([&] { UioDevice(device, tree.root()); });
        EXPECT_NE(error.find("'" + tree.path(region + "/" + c.file) + "'"), std::string::npos)
            << c.file << " \"" << c.text << "\": " << error;
    }

    // The offset is a position inside one page.
    fs::remove_all(tree.path("/sys"));
    tree.addUioDevice();
    std::uint64_t const page = fpgatest::FakeSystemTree::pageSize();
    // For a 4096-byte page, offset 4095 is the last accepted value and 4096 fails with the range
    // message.
    tree.writeFile(region + "/offset", std::to_string(page - 1) + "\n");
    EXPECT_NO_THROW(UioDevice(device, tree.root()));
    tree.writeFile(region + "/offset", std::to_string(page) + "\n");
    EXPECT_NE(errorOf([&] { UioDevice(device, tree.root()); }).find("is outside 0 to"), std::string::npos);

    // Only mapN names are accepted as regions; mem0 is refused by name along with its maps
    // directory.
    fs::remove_all(tree.path(region));
    tree.writeFile(platform + "/uio/uio0/maps/mem0/size", "0x1000\n");
    EXPECT_EQ(errorOf([&] { UioDevice(device, tree.root()); }),
              "Unexpected memory region 'mem0' in '" + tree.path(platform + "/uio/uio0/maps") + "'");
}

TEST_F(UioDeviceTest, UnreadableSizeFailsOnlyTheMapping) {
    tree.addUioDevice();
    // The size file is read at construction, but a missing one gives -1 instead of throwing.
    fs::remove(tree.path(platform + "/uio/uio0/maps/map0/size"));
    UioDevice uio(device, tree.root());
    // The bad size surfaces only when map() runs, with the region message as its prefix.
    EXPECT_EQ(uio.size(), -1);
    std::string const error = errorOf([&] { uio.map(); });
    EXPECT_EQ(error.rfind("Failed to memory map region ", 0), 0u) << error;
}

// A missing device node does not stop construction; the node is opened only when open() or map()
// is called.
TEST_F(UioDeviceTest, MissingDeviceNodeFailsToOpen) {
    tree.addUioDevice();
    fs::remove(tree.path("/dev/uio0"));
    UioDevice uio(device, tree.root());
    std::string const expected = "Failed to open '" + tree.path("/dev/uio0") + "'No such file or directory";
    // open() and map() give the same text: the quoted path followed directly by the system error
    // message.
    EXPECT_EQ(errorOf([&] { uio.open(); }), expected);
    EXPECT_EQ(errorOf([&] { uio.map(); }), expected);
    // Recreating the node lets the same object map, so the earlier failure left nothing cached.
    tree.addUioDevice();
    EXPECT_NE(uio.map(), nullptr);
}

} // namespace
