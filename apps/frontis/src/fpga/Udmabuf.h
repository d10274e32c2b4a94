#pragma once

#include <fpga/LazyDeviceMapping.h>
#include <fpga/SystemRoot.h>
#include <fpga/UniqueFd.h>

#include <cstdint>
#include <string>

// A DMA buffer of the udmabuf driver, shared with the FPGA: the character
// device root/dev/<name> and its control directory root/sys/class/udmabuf/<name>.
// Creation only reads the size; the device is opened and mapped on first use
// and stays mapped until the object is destroyed, which unmaps it and closes
// its files. Pointers from map() are valid as long as the object lives.
// Owned uniquely; main thread only (not thread-safe).
class Udmabuf {
public:
    // Reads the "size" attribute strictly. A size file that cannot be read
    // leaves size() at -1 (map() then fails); one that holds anything but a
    // positive number that fits the address space throws std::runtime_error.
    // openFlags is O_RDWR or O_RDONLY; a writable open also maps writable.
    Udmabuf(std::string const& name, int openFlags, SystemRoot const& root = SystemRoot());
    Udmabuf(Udmabuf const&) = delete;
    Udmabuf& operator=(Udmabuf const&) = delete;

    // The open device; opened on first use. Throws std::runtime_error
    // "Failed to open '<device path>'<system error text>"; a later call tries again.
    int open();

    // The start of the mapping of size() bytes; opened and mapped on first use.
    // Throws what open() throws, or std::runtime_error
    // "Failed to memory map region <reason>"; a later call tries again.
    std::uint8_t* map();

    // Writes the one digit of direction (0 to 2, as the driver's DMA
    // directions) to "sync_direction". Throws std::runtime_error
    // "Failed to open '<control path>'sync_direction" when the file cannot be
    // opened, std::out_of_range for another direction. A write the file does
    // not take is logged at severity 2, once per object.
    void setSyncDirection(int direction);

    // Writes "1" to "sync_for_device", which is opened once and kept open. When
    // it cannot be opened the sync is skipped without a report and the next
    // call tries again. A write the file does not take is logged at severity 2,
    // once per object.
    void syncForDevice();

    // Buffer size in bytes, -1 when the size file could not be read.
    std::int64_t size() const { return size_; }
    std::string const& devicePath() const { return device_.path(); }
    std::string const& controlPath() const { return controlPath_; }

private:
    void writeControl_(int fd, char value, std::string const& path, bool& reported);

    LazyDeviceMapping device_;
    std::string controlPath_;
    std::int64_t size_;
    UniqueFd sync_;
    bool syncDirectionReported_ = false;
    bool syncForDeviceReported_ = false;
};
