/*
 * Opens the device only while no descriptor is held; once it is open, later calls return the same
 * descriptor.
 */
#include <fpga/LazyDeviceMapping.h>

#include <utility>

LazyDeviceMapping::LazyDeviceMapping(std::string path, int openFlags)
    : path_(std::move(path)), openFlags_(openFlags) {}

int LazyDeviceMapping::open() {
    if (!device_)
        device_ = UniqueFd::open(path_, openFlags_);
    return device_.get();
}
