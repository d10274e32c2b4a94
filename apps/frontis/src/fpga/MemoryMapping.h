#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include <sys/types.h>

// Sole owner of a shared memory mapping of a file; unmaps it when destroyed.
// Move-only; an empty mapping (default-constructed) owns nothing.
class MemoryMapping {
public:
    // The longest mapping the address space can hold that a signed 64-bit size
    // can also express.
    static constexpr std::int64_t maxLength = std::uint64_t(std::numeric_limits<std::size_t>::max()) <
                                                      std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                                  ? std::int64_t(std::numeric_limits<std::size_t>::max())
                                                  : std::numeric_limits<std::int64_t>::max();

    MemoryMapping() = default;
    // Maps length bytes of fd from offset, shared, with the protection bits prot
    // (PROT_READ, PROT_WRITE). Throws std::runtime_error
    // "Failed to memory map region <system error text>".
    MemoryMapping(int fd, std::size_t length, int prot, off_t offset);
    ~MemoryMapping();
    MemoryMapping(MemoryMapping&& other) noexcept;
    MemoryMapping& operator=(MemoryMapping&& other) noexcept;
    MemoryMapping(MemoryMapping const&) = delete;
    MemoryMapping& operator=(MemoryMapping const&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
