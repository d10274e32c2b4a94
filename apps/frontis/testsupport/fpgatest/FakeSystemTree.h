#pragma once

// A temporary directory shaped like the parts of sysfs and /dev that the
// program opens, to be handed to the code as its SystemRoot: udmabuf entries,
// UIO platform devices with their memory regions, the FPGA manager state.
// Device nodes are regular (sparse) files of the right length, which the code
// opens and maps exactly as it maps the real nodes. The directory is removed
// when the object is destroyed. Failures throw std::runtime_error. Not
// thread-safe; the files it makes may be used from any thread.

#include <fpga/SystemRoot.h>

#include <testkit/TemporaryDirectory.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fpgatest {

class FakeSystemTree {
public:
    FakeSystemTree();

    SystemRoot const& root() const { return root_; }
    // systemPath ("/dev/uio0") below the tree's root.
    std::string path(std::string_view systemPath) const { return root_.path(systemPath); }

    // Creates or replaces a file with text, making its parent directories.
    void writeFile(std::string_view systemPath, std::string const& text) const;
    // The whole file; throws when it cannot be read.
    std::string readFile(std::string_view systemPath) const;
    void makeDirectory(std::string_view systemPath) const;
    // Bytes [offset, offset + length) of a file (device contents).
    std::string readBytes(std::string_view systemPath, std::uint64_t offset, std::size_t length) const;
    void writeBytes(std::string_view systemPath, std::uint64_t offset, std::string const& bytes) const;

    // /sys/class/udmabuf/<name> with "size" (size in decimal and a line feed,
    // as the driver writes it), empty "sync_direction" and "sync_for_device",
    // and /dev/<name>, a sparse file of size bytes.
    void addUdmabuf(std::string const& name, std::uint64_t size) const;

    // /sys/devices/platform/amba/<device>/uio/<uio>/maps/map<mapIndex> with
    // "size" and "offset" in the driver's hexadecimal form, and /dev/<uio>
    // long enough for the region: the region's bytes start at the returned
    // position, mapIndex pages plus offset into the file.
    std::uint64_t addUioDevice(std::string const& device = "80000000.shm", std::uint64_t size = 0x10000,
                               std::uint64_t offset = 0, std::string const& uio = "uio0",
                               int mapIndex = 0) const;

    // /sys/class/fpga_manager/fpga0/state holding text and a line feed.
    void setFpgaState(std::string const& text) const;

    static std::uint64_t pageSize();

private:
    testkit::TemporaryDirectory directory_{"frontis-sys"};
    SystemRoot root_;
};

} // namespace fpgatest
