/*
 * Locates the first memory region of a UIO device through sysfs and maps it. The constructor walks
 * from the platform directory to its uio subdirectory, then to the maps subdirectory, reads the
 * region's size and in-page offset, and sets device_ only after all of these checks pass. map()
 * turns the index, offset and size into a page-aligned region for LazyDeviceMapping and returns a
 * pointer moved forward by the offset.
 */
#include <fpga/UioDevice.h>

#include <fpga/MemoryMapping.h>
#include <fpga/systemFiles.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::int64_t pageSize() {
    return ::sysconf(_SC_PAGESIZE);
}

// N of a region directory "mapN", or -1.
int mapIndexOf(std::string const& region) {
    std::string_view const prefix = "map";
    // The name must be longer than the prefix and start with it, so a bare "map" gives -1.
    if (region.size() <= prefix.size() || region.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int index = -1;
    char const* first = region.data() + prefix.size();
    char const* last = region.data() + region.size();
    auto const [end, error] = std::from_chars(first, last, index);
    // from_chars accepts a leading '-' for int, so "map-1" parses to -1 and is rejected by index <
    // 0; "map1x" stops early and fails end != last.
    if (error != std::errc() || end != last || index < 0)
        return -1;
    return index;
}

} // namespace

UioDevice::UioDevice(std::string const& device, SystemRoot const& root) {
    std::string const uioDir = root.path("/sys/devices/platform/amba/" + device) + "/uio";
    std::string const uioName = firstSubdirectory(uioDir);
    if (uioName.empty())
        throw std::runtime_error("Failed to open '" + uioDir + "' Driver not loaded?");

    std::string const mapsDir = uioDir + "/" + uioName + "/maps";
    std::string const region = firstSubdirectory(mapsDir);
    if (region.empty())
        throw std::runtime_error("Failed to open '" + mapsDir + "' Device not bound correctly?");
    mapIndex_ = mapIndexOf(region);
    if (mapIndex_ < 0)
        throw std::runtime_error("Unexpected memory region '" + region + "' in '" + mapsDir + "'");

    regionPath_ = mapsDir + "/" + region;
    size_ = readSysfsNumber(regionPath_ + "/size", 1, MemoryMapping::maxLength);
    // The offset is bounded to [0, pageSize - 1] because the mapping starts at the start of the
    // region's page.
    offset_ = readSysfsNumber(regionPath_ + "/offset", 0, pageSize() - 1);
    device_ = LazyDeviceMapping(root.path("/dev/" + uioName), O_RDWR);
}

int UioDevice::open() {
    return device_.open();
}

std::uint8_t* UioDevice::map() {
    return device_.map([this] {
        if (size_ < 0 || offset_ < 0)
            throw std::runtime_error("Failed to memory map region of unknown size or offset ('" +
                                     regionPath_ + "' could not be read)");
        // The driver picks the region by the mapping's file offset and maps
        // whole pages from the start of the region's page.
        std::uint64_t const page = std::uint64_t(pageSize());
        std::uint64_t const end = std::uint64_t(offset_) + std::uint64_t(size_);
        // Rounds offset plus size up to whole pages: with 4096-byte pages, offset 256 and size
        // 4096 end at 4352, and 8192 bytes are mapped.
        std::uint64_t const length = (end + page - 1) / page * page;
        if (length > std::uint64_t(MemoryMapping::maxLength))
            throw std::runtime_error("Failed to memory map region of " + std::to_string(size_) +
                                     " bytes at offset " + std::to_string(offset_) + ": too large");
        return LazyDeviceMapping::Region{std::size_t(length), PROT_READ | PROT_WRITE,
                                         off_t(std::uint64_t(mapIndex_) * page)};
    }) + offset_;
}
