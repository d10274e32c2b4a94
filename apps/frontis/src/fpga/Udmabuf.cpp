/*
 * Drives one udmabuf buffer. The constructor builds the device and control paths under the given
 * root and reads the buffer size. map() hands LazyDeviceMapping a region built from that size and
 * the open mode. The two sync calls write single-character commands to control files through
 * writeControl_, which logs a failed write only once per file for each object, through the two
 * reported flags.
 */
#include <fpga/Udmabuf.h>

#include <fpga/MemoryMapping.h>
#include <fpga/systemFiles.h>

#include <zarn/logger/logger>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// size_ reads from controlPath_ in the initializer list; this works because controlPath_ is
// declared, and so initialized, before size_.
Udmabuf::Udmabuf(std::string const& name, int openFlags, SystemRoot const& root)
    : device_(root.path("/dev/" + name), openFlags), controlPath_(root.path("/sys/class/udmabuf/" + name)),
      size_(readSysfsNumber(controlPath_ + "/size", 1, MemoryMapping::maxLength)) {}

int Udmabuf::open() {
    return device_.open();
}

std::uint8_t* Udmabuf::map() {
    return device_.map([this] {
        if (size_ < 0)
            throw std::runtime_error("Failed to memory map region of unknown size ('" + controlPath_ +
                                     "/size' could not be read)");
        // O_ACCMODE isolates the access mode, so O_RDONLY maps read-only and O_RDWR maps
        // read-write.
        int const prot = (device_.openFlags() & O_ACCMODE) == O_RDONLY ? PROT_READ : PROT_READ | PROT_WRITE;
        return LazyDeviceMapping::Region{std::size_t(size_), prot, 0};
    });
}

void Udmabuf::setSyncDirection(int direction) {
    if (direction < 0 || direction > 2)
        throw std::out_of_range("Sync direction " + std::to_string(direction) + " is not 0, 1 or 2");
    std::string const path = controlPath_ + "/sync_direction";
    UniqueFd fd = UniqueFd::tryOpen(path, O_WRONLY);
    if (!fd)
        throw std::runtime_error("Failed to open '" + controlPath_ + "'sync_direction");
    writeControl_(fd.get(), char('0' + direction), path, syncDirectionReported_);
}

void Udmabuf::syncForDevice() {
    std::string const path = controlPath_ + "/sync_for_device";
    if (!sync_) {
        sync_ = UniqueFd::tryOpen(path, O_WRONLY);
        if (!sync_)
            return;
    }
    writeControl_(sync_.get(), '1', path, syncForDeviceReported_);
}

void Udmabuf::writeControl_(int fd, char value, std::string const& path, bool& reported) {
    ssize_t n;
    do {
        n = ::write(fd, &value, 1);
    } while (n < 0 && errno == EINTR);
    // errno is saved right after the loop, before anything else can change it, for the log text.
    int const error = errno;
    if (n == 1 || reported)
        return;
    reported = true;
    BOOST_LOG_SEV(my_logger::get(), Logger::error)
        << "Failed to write '" << value << "' to '" << path
        << "': " << (n < 0 ? std::strerror(error) : "nothing written");
}
