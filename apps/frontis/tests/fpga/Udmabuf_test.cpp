/*
 * Tests Udmabuf over a fake system tree holding udmabuf_lcd of 0x200000 bytes. Its size is read
 * from the control directory's size file, and its device and control paths sit below the root.
 * Open and map are lazy and retried after failure, and the mapping's access follows the open mode.
 * Writes go to the sync_direction and sync_for_device control files, and a refused write is
 * logged. Each test starts from the buffer added in SetUp and changes the tree before or after
 * creating its Udmabuf.
 */
#include <fpga/Udmabuf.h>

#include <fpga/UniqueFd.h>
#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/errorOf.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fpgatest::errorOf;

constexpr char const* lcd = "udmabuf_lcd";
// 0x200000 is the 2097152 bytes that the size texts below spell out.
constexpr std::uint64_t lcdSize = 0x200000;

class UdmabufTest : public ::testing::Test {
protected:
    void SetUp() override { tree.addUdmabuf(lcd, lcdSize); }

    // The system path of a control file; tree.path turns it into the real path.
    std::string control(char const* file) const {
        return "/sys/class/udmabuf/" + std::string(lcd) + "/" + file;
    }

    // Turns a control file into one that opens for writing but refuses every
    // write: a link to a memory file sealed against writes.
    void refuseWrites(char const* file) {
        // Writing to a memory file sealed with F_SEAL_WRITE fails with EPERM, which gives the
        // "Operation not permitted" lines below, while opening it for writing still works.
        // F_SEAL_SEAL stops the seals from being changed.
        UniqueFd sealed(::memfd_create("refusing", MFD_ALLOW_SEALING | MFD_CLOEXEC));
        ASSERT_TRUE(sealed) << std::strerror(errno);
        ASSERT_EQ(::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SEAL), 0);
        fs::remove(tree.path(control(file)));
        // The link goes through this process's descriptor table, so sealed_ keeps the descriptor
        // open for as long as the fixture lives.
        fs::create_symlink("/proc/self/fd/" + std::to_string(sealed.get()), tree.path(control(file)));
        sealed_ = std::move(sealed);
    }

    fpgatest::FakeSystemTree tree;
    UniqueFd sealed_;
};

TEST_F(UdmabufTest, ReadsSizeAndPathsBelowTheRoot) {
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    EXPECT_EQ(buffer.size(), std::int64_t(lcdSize));
    EXPECT_EQ(buffer.devicePath(), tree.path("/dev/udmabuf_lcd"));
    EXPECT_EQ(buffer.controlPath(), tree.path("/sys/class/udmabuf/udmabuf_lcd"));
}

TEST_F(UdmabufTest, SizeTextsAreReadStrictly) {
    struct Case {
        char const* text;
        std::int64_t size; // -1: refused at creation
    };
    // Decimal and 0x hexadecimal are both read, and the trailing newline is optional. Zero,
    // negative, empty, trailing text, non-numbers and values too large are refused, and the error
    // names the size file.
    Case const cases[] = {
        {"2097152\n", 2097152},
        {"0x200000\n", 2097152},
        {"2097152", 2097152},
        {"0\n", -1},
        {"-2097152\n", -1},
        {"\n", -1},
        {"", -1},
        {"2097152 bytes\n", -1},
        {"lots\n", -1},
        {"99999999999999999999\n", -1},
    };
    for (Case const& c : cases) {
        tree.writeFile(control("size"), c.text);
        if (c.size >= 0) {
            EXPECT_EQ(Udmabuf(lcd, O_RDWR, tree.root()).size(), c.size) << '"' << c.text << '"';
        } else {
            std::string const error = errorOf([&] { Udmabuf(lcd, O_RDWR, tree.root()); });
            EXPECT_NE(error.find("'" + tree.path(control("size")) + "'"), std::string::npos)
                << '"' << c.text << "\": " << error;
        }
    }
}

TEST_F(UdmabufTest, MissingControlDirectoryLeavesSizeUnknownAndMapFails) {
    // Without the control directory the constructor still succeeds but the size is -1. The map
    // then fails while the device itself still opens.
    fs::remove_all(tree.path("/sys/class/udmabuf"));
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    EXPECT_EQ(buffer.size(), -1);
    std::string const error = errorOf([&] { buffer.map(); });
    EXPECT_EQ(error.rfind("Failed to memory map region ", 0), 0u) << error;
    EXPECT_GE(buffer.open(), 0); // the device itself opened
}

TEST_F(UdmabufTest, MissingDeviceFailsToOpenAndIsRetried) {
    fs::remove(tree.path("/dev/udmabuf_lcd"));
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    // The open error is also what map throws. The failure is not kept: once the device exists
    // again, map succeeds on the same object.
    EXPECT_EQ(errorOf([&] { buffer.open(); }),
              "Failed to open '" + tree.path("/dev/udmabuf_lcd") + "'No such file or directory");
    EXPECT_EQ(errorOf([&] { buffer.map(); }),
              "Failed to open '" + tree.path("/dev/udmabuf_lcd") + "'No such file or directory");

    tree.addUdmabuf(lcd, lcdSize);
    EXPECT_NE(buffer.map(), nullptr);
}

TEST_F(UdmabufTest, ReadWriteMappingReachesTheDevice) {
    tree.writeBytes("/dev/udmabuf_lcd", lcdSize - 4, "tail");
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    // Repeated map and open calls return the same mapping and descriptor. The mapping is shared,
    // so bytes written at offsets 0 and 0x100000 reach the file, and the file's last four bytes
    // are visible.
    std::uint8_t* memory = buffer.map();
    EXPECT_EQ(buffer.map(), memory);
    EXPECT_EQ(buffer.open(), buffer.open());

    EXPECT_EQ(std::string(reinterpret_cast<char*>(memory) + lcdSize - 4, 4), "tail");
    std::memcpy(memory, "head", 4);
    std::memcpy(memory + 0x100000, "page", 4);
    EXPECT_EQ(tree.readBytes("/dev/udmabuf_lcd", 0, 4), "head");
    EXPECT_EQ(tree.readBytes("/dev/udmabuf_lcd", 0x100000, 4), "page");
}

TEST_F(UdmabufTest, ReadOnlyBufferIsMappedForReading) {
    tree.writeBytes("/dev/udmabuf_lcd", 16, "preview");
    // A read-only descriptor cannot back a writable shared mapping, so this
    // map only succeeds when it asks for reading alone.
    Udmabuf buffer(lcd, O_RDONLY, tree.root());
    // The map succeeds through a read-only descriptor.
    std::uint8_t const* memory = buffer.map();
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(memory) + 16, 7), "preview");
}

TEST_F(UdmabufTest, SetSyncDirectionWritesOneDigit) {
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    // The digit is written with no newline; 3 and -1 are refused with std::out_of_range. With the
    // file gone, the error names the control directory followed by the file name.
    buffer.setSyncDirection(2);
    EXPECT_EQ(tree.readFile(control("sync_direction")), "2");
    buffer.setSyncDirection(0);
    EXPECT_EQ(tree.readFile(control("sync_direction")), "0");
    EXPECT_THROW(buffer.setSyncDirection(3), std::out_of_range);
    EXPECT_THROW(buffer.setSyncDirection(-1), std::out_of_range);

    fs::remove(tree.path(control("sync_direction")));
    EXPECT_EQ(errorOf([&] { buffer.setSyncDirection(2); }),
              "Failed to open '" + tree.path("/sys/class/udmabuf/udmabuf_lcd") + "'sync_direction");
}

TEST_F(UdmabufTest, SyncForDeviceKeepsOneDescriptor) {
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    // The first call writes "1" and keeps its descriptor. The second call writes through that same
    // descriptor to the renamed file, which ends up holding "11".
    buffer.syncForDevice();
    // A file put in its place later is not opened again: the first stays in use.
    fs::rename(tree.path(control("sync_for_device")), tree.path(control("sync_for_device.old")));
    tree.writeFile(control("sync_for_device"), "");
    buffer.syncForDevice();
    EXPECT_EQ(tree.readFile(control("sync_for_device.old")), "11");
    EXPECT_EQ(tree.readFile(control("sync_for_device")), "");
}

TEST_F(UdmabufTest, SyncForDeviceWithoutItsFileIsSkippedAndRetried) {
    fs::remove(tree.path(control("sync_for_device")));
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    zarn::test::LogCapture log;
    // A missing file is neither an error nor logged. The next call opens the file once it exists.
    EXPECT_NO_THROW(buffer.syncForDevice());
    tree.writeFile(control("sync_for_device"), "");
    buffer.syncForDevice();
    EXPECT_EQ(tree.readFile(control("sync_for_device")), "1");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UdmabufTest, RefusedControlWritesAreLoggedOncePerFile) {
    refuseWrites("sync_direction");
    std::string const directionLine =
        "Failed to write '2' to '" + tree.path(control("sync_direction")) + "': Operation not permitted";
    std::string const syncLine =
        "Failed to write '1' to '" + tree.path(control("sync_for_device")) + "': Operation not permitted";
    Udmabuf buffer(lcd, O_RDWR, tree.root());
    zarn::test::LogCapture log;
    // The refusal is logged once, at severity 2, even though setSyncDirection is called twice. The
    // syncForDevice call, whose file still accepts writes, adds no line.
    buffer.setSyncDirection(2);
    buffer.setSyncDirection(2);
    buffer.syncForDevice();
    EXPECT_EQ(log.count(directionLine), 1);
    EXPECT_EQ(log.severityOf(directionLine), 2);
    EXPECT_EQ(log.lines().size(), 1u);

    refuseWrites("sync_for_device");
    // A second buffer with a refused sync_for_device logs one line for its two calls.
    Udmabuf second(lcd, O_RDWR, tree.root());
    second.syncForDevice();
    second.syncForDevice();
    EXPECT_EQ(log.count(syncLine), 1);
    EXPECT_EQ(log.severityOf(syncLine), 2);
}

} // namespace
