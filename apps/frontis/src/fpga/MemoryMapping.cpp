/*
 * Wraps mmap and munmap in an owning handle; moving it hands the pointer and length over and
 * leaves the source empty, so exactly one object unmaps each region.
 */
#include <fpga/MemoryMapping.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/mman.h>

MemoryMapping::MemoryMapping(int fd, std::size_t length, int prot, off_t offset) {
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    if (p == MAP_FAILED)
        throw std::runtime_error(std::string("Failed to memory map region ") + std::strerror(errno));
    data_ = static_cast<std::uint8_t*>(p);
    size_ = length;
}

MemoryMapping::~MemoryMapping() {
    if (data_ != nullptr)
        ::munmap(data_, size_);
}

MemoryMapping::MemoryMapping(MemoryMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MemoryMapping& MemoryMapping::operator=(MemoryMapping&& other) noexcept {
    if (this != &other) {
        // Moving the current mapping into a local unmaps it when the local goes out of scope,
        // which is after the new mapping has been taken.
        MemoryMapping old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}
