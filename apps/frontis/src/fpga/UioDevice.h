#pragma once

#include <fpga/LazyDeviceMapping.h>
#include <fpga/SystemRoot.h>

#include <cstdint>
#include <string>

// The memory region of a platform device bound to the UIO driver. Creation
// finds the UIO device under root/sys/devices/platform/amba/<device>/uio and
// the first memory region ("mapN") under its "maps" directory, and reads the
// region's size and its offset inside its page; root/dev/<uio name> is opened
// and mapped on first use and stays mapped until the object is destroyed.
// Pointers from map() are valid as long as the object lives. Owned uniquely;
// main thread only (not thread-safe).
class UioDevice {
public:
    // Throws std::runtime_error "Failed to open '<platform dir>/uio' Driver not
    // loaded?" without a UIO device, "Failed to open '<maps dir>' Device not
    // bound correctly?" without a memory region, and a clear error for a region
    // not named "mapN" or a size or offset file with anything but a number in
    // range (size positive, offset inside one page). A size or offset file that
    // cannot be read leaves the value at -1 and makes map() fail.
    explicit UioDevice(std::string const& device, SystemRoot const& root = SystemRoot());
    UioDevice(UioDevice const&) = delete;
    UioDevice& operator=(UioDevice const&) = delete;

    // The device, opened read-write on first use. Throws std::runtime_error
    // "Failed to open '<device path>'<system error text>"; a later call tries again.
    int open();

    // The start of the region: region N is mapped at N pages into the device,
    // from the start of its page, and the region starts offset() bytes into
    // the mapping; size() bytes are usable from there. Read-write, shared.
    // Throws what open() throws, or std::runtime_error
    // "Failed to memory map region <reason>"; a later call tries again.
    std::uint8_t* map();

    // The region's usable size in bytes, -1 when its file could not be read.
    std::int64_t size() const { return size_; }
    // The region's offset inside its page, -1 when its file could not be read.
    std::int64_t offset() const { return offset_; }
    // N of the region "mapN".
    int mapIndex() const { return mapIndex_; }
    std::string const& devicePath() const { return device_.path(); }

private:
    std::string regionPath_;
    int mapIndex_ = 0;
    std::int64_t offset_ = -1;
    std::int64_t size_ = -1;
    LazyDeviceMapping device_;
};
