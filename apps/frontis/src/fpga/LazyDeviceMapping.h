#pragma once

#include <fpga/MemoryMapping.h>
#include <fpga/UniqueFd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

// A device file that is opened on first use and mapped on first use, and then
// stays open and mapped until the object goes (unmapped before it is closed).
// A failed open keeps nothing, and the next call opens again; a failed map
// keeps the device open (open() may have handed it out already), and the
// next map() maps again on it. Move-only; an empty object
// (default-constructed) has no path. One thread at a time.
class LazyDeviceMapping {
public:
    // What map() maps: length bytes of the device from offset, shared, with
    // the protection bits prot (PROT_READ, PROT_WRITE).
    struct Region {
        std::size_t length;
        int prot;
        off_t offset;
    };

    LazyDeviceMapping() = default;
    // openFlags as for open(2): O_RDWR, O_RDONLY.
    LazyDeviceMapping(std::string path, int openFlags);
    LazyDeviceMapping(LazyDeviceMapping&&) = default;
    LazyDeviceMapping& operator=(LazyDeviceMapping&&) = default;

    // The open device. Throws std::runtime_error
    // "Failed to open '<path>'<system error text>".
    int open();

    // The start of the mapping. On the first call (and after a failed one)
    // opens the device unless it is open, then takes the Region to map from
    // region(), a callable that may throw to refuse, and maps it. Throws what
    // open() and region() throw, or MemoryMapping's "Failed to memory map
    // region <reason>".
    template <class RegionOf> std::uint8_t* map(RegionOf&& region) {
        if (!mapping_) {
            int const fd = open();
            Region const r = region();
            mapping_ = MemoryMapping(fd, r.length, r.prot, r.offset);
        }
        return mapping_.data();
    }

    std::string const& path() const { return path_; }
    int openFlags() const { return openFlags_; }

private:
    std::string path_;
    int openFlags_ = 0;
    UniqueFd device_;
    MemoryMapping mapping_;
};
