#pragma once

// A RegisterAccessor for tests: performs every load and store of the program on
// the mapped region, as the device accessor does, and records each one in
// order (a pulse, invisible in plain memory, shows as its two stores). A fake
// FPGA works on the same words through deviceRead()/deviceWrite(), which are
// not recorded, either from a thread of its own or from a store hook.
// Thread-safe: the program's accesses, the device side and the readers of the
// record are serialised by one mutex.

#include <fpga/RegisterAccessor.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

namespace fpgatest {

class RecordingRegisterAccessor : public RegisterAccessor {
public:
    enum class Kind { load, store };
    struct Access {
        Kind kind;
        std::uint32_t offset; // byte offset of the word in the region
        std::uint32_t value;  // value loaded or stored
        bool operator==(Access const& other) const {
            return kind == other.kind && offset == other.offset && value == other.value;
        }
    };
    // Called after each store of the program, on the storing thread, with no
    // lock held (it may call deviceWrite).
    using StoreHook = std::function<void(std::uint32_t offset, std::uint32_t value)>;

    void bind(std::uint8_t* base, std::size_t size) override;
    std::uint32_t load(volatile std::uint32_t* reg) override;
    void store(volatile std::uint32_t* reg, std::uint32_t value) override;

    // The program's accesses so far, in order; stores() only its stores.
    std::vector<Access> accesses() const;
    std::vector<Access> stores() const;
    void clearAccesses();

    // The FPGA's side of the word at offset.
    std::uint32_t deviceRead(std::uint32_t offset) const;
    void deviceWrite(std::uint32_t offset, std::uint32_t value);

    void setStoreHook(StoreHook hook);

    // Waits until done(accesses so far) is true, for at most timeout.
    bool waitFor(std::function<bool(std::vector<Access> const&)> const& done,
                 std::chrono::milliseconds timeout) const;

private:
    std::uint32_t offsetOf_(volatile std::uint32_t const* reg) const;
    volatile std::uint32_t* word_(std::uint32_t offset) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Access> accesses_;
    StoreHook hook_;
};

std::ostream& operator<<(std::ostream& out, RecordingRegisterAccessor::Access const& access);

} // namespace fpgatest
