/*
 * Carries out the program's register loads and stores on a bound memory region and logs each one
 * under a single mutex. The mutex also guards the hook and the log's readers. Every access checks
 * its pointer or offset against the region given to bind(), so bind() must come first, and any
 * access before it throws std::out_of_range. The FPGA side reads and writes words by offset
 * without logging them. Each change notifies a condition variable so that waitFor() re-checks its
 * predicate against the log.
 */
#include <fpgatest/RecordingRegisterAccessor.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <utility>

namespace fpgatest {

void RecordingRegisterAccessor::bind(std::uint8_t* base, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = base;
    size_ = size;
}

std::uint32_t RecordingRegisterAccessor::offsetOf_(volatile std::uint32_t const* reg) const {
    auto const* p = reinterpret_cast<std::uint8_t const volatile*>(reg);
    // Rejects a null base, pointers below the region, a word that would run past its end, and
    // unaligned words: with size 0x10000, base + 0xFFFC passes and base + 0xFFFE throws.
    if (base_ == nullptr || p < base_ || p + 4 > base_ + size_ || (p - base_) % 4 != 0)
        throw std::out_of_range("Register access outside the bound region");
    return std::uint32_t(p - base_);
}

volatile std::uint32_t* RecordingRegisterAccessor::word_(std::uint32_t offset) const {
    // The offset is widened before adding 4, so where std::size_t is wider than 32 bits,
    // 0xFFFFFFFC + 4 cannot wrap to 0 and slip past the size check.
    if (base_ == nullptr || offset % 4 != 0 || std::size_t(offset) + 4 > size_)
        throw std::out_of_range("Register offset " + std::to_string(offset) + " outside the bound region");
    return reinterpret_cast<volatile std::uint32_t*>(base_ + offset);
}

std::uint32_t RecordingRegisterAccessor::load(volatile std::uint32_t* reg) {
    std::uint32_t value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint32_t const offset = offsetOf_(reg);
        value = *reg;
        accesses_.push_back({Kind::load, offset, value});
    }
    // Notifying after the lock is released lets a waiter wake and take the mutex at once.
    changed_.notify_all();
    return value;
}

void RecordingRegisterAccessor::store(volatile std::uint32_t* reg, std::uint32_t value) {
    std::uint32_t offset;
    StoreHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offset = offsetOf_(reg);
        *reg = value;
        accesses_.push_back({Kind::store, offset, value});
        // The hook is copied under the lock and called after it is released, so the hook can call
        // deviceWrite(), which takes the same mutex, without deadlocking.
        hook = hook_;
    }
    changed_.notify_all();
    if (hook)
        hook(offset, value);
}

std::vector<RecordingRegisterAccessor::Access> RecordingRegisterAccessor::accesses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accesses_;
}

std::vector<RecordingRegisterAccessor::Access> RecordingRegisterAccessor::stores() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Access> result;
    for (Access const& a : accesses_)
        if (a.kind == Kind::store)
            result.push_back(a);
    return result;
}

void RecordingRegisterAccessor::clearAccesses() {
    std::lock_guard<std::mutex> lock(mutex_);
    accesses_.clear();
}

std::uint32_t RecordingRegisterAccessor::deviceRead(std::uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return *word_(offset);
}

void RecordingRegisterAccessor::deviceWrite(std::uint32_t offset, std::uint32_t value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *word_(offset) = value;
    }
    // Device writes also wake waiters, though the predicate sees only the log, so a device write
    // alone can only cause a re-check.
    changed_.notify_all();
}

void RecordingRegisterAccessor::setStoreHook(StoreHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

bool RecordingRegisterAccessor::waitFor(std::function<bool(std::vector<Access> const&)> const& done,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the predicate's value on the last check, so it is false only when the timeout ends
    // with done still false.
    return changed_.wait_for(lock, timeout, [&] { return done(accesses_); });
}

std::ostream& operator<<(std::ostream& out, RecordingRegisterAccessor::Access const& access) {
    // Saves and restores the stream's flags so that std::hex and std::showbase do not carry over
    // to later output; with showbase, a zero still prints as "0".
    std::ios_base::fmtflags const flags = out.flags();
    out << (access.kind == RecordingRegisterAccessor::Kind::load ? "load " : "store ") << std::hex
        << std::showbase << access.offset << " " << access.value;
    out.flags(flags);
    return out;
}

} // namespace fpgatest
