// Counted reference to an intrusively counted object (Property,
// PropertyDataBase), guarded by a one-byte spin flag.
//
// Every read or write of the held pointer takes the slot's flag; copies,
// moves and swaps between two slots take both flags with a backing-off pair
// lock, so two threads copying in opposite directions both finish. The
// pointee must provide intrusivePtrAddRef(T*) and intrusivePtrRelease(T*)
// (found by argument-dependent lookup). A released reference is dropped
// after the flags are given back, so a destructor never runs under a flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

template <class T> class IntrusivePtr {
public:
    IntrusivePtr() noexcept = default;

    // Adds a reference to p (a fresh object goes from count 0 to 1).
    explicit IntrusivePtr(T* p) noexcept : ptr_(p) {
        if (p)
            intrusivePtrAddRef(p);
    }

    // Marks a pointer whose reference someone else holds for as long as
    // this slot lives; see IntrusivePtr(T*, Borrow).
    struct Borrow {};
    // Holds p without adding a reference: the owner of the slot must give
    // it up with forget() before the slot goes, while the reference it
    // borrows is still held elsewhere.
    IntrusivePtr(T* p, Borrow) noexcept : ptr_(p) {}

    IntrusivePtr(IntrusivePtr const& other) noexcept {
        other.lock_();
        ptr_ = other.ptr_;
        if (ptr_)
            intrusivePtrAddRef(ptr_);
        other.unlock_();
    }

    IntrusivePtr(IntrusivePtr&& other) noexcept {
        other.lock_();
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
        other.unlock_();
    }

    ~IntrusivePtr() {
        // No other thread may use a slot that is being destroyed.
        if (ptr_)
            intrusivePtrRelease(ptr_);
    }

    IntrusivePtr& operator=(IntrusivePtr const& other) noexcept {
        if (&other == this)
            return *this;
        lockPair_(*this, other);
        T* old = ptr_;
        ptr_ = other.ptr_;
        if (ptr_)
            intrusivePtrAddRef(ptr_);
        unlock_();
        other.unlock_();
        if (old)
            intrusivePtrRelease(old);
        return *this;
    }

    IntrusivePtr& operator=(IntrusivePtr&& other) noexcept {
        if (&other == this)
            return *this;
        lockPair_(*this, other);
        T* old = ptr_;
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
        unlock_();
        other.unlock_();
        if (old)
            intrusivePtrRelease(old);
        return *this;
    }

    void reset() noexcept {
        lock_();
        T* old = ptr_;
        ptr_ = nullptr;
        unlock_();
        if (old)
            intrusivePtrRelease(old);
    }

    void swap(IntrusivePtr& other) noexcept {
        if (&other == this)
            return;
        lockPair_(*this, other);
        std::swap(ptr_, other.ptr_);
        unlock_();
        other.unlock_();
    }

    // Exchanges the pointers with `local`, a slot no other thread can reach
    // (a local variable or argument), taking this slot's flag only.
    void swapWithLocal(IntrusivePtr& local) noexcept {
        lock_();
        std::swap(ptr_, local.ptr_);
        unlock_();
    }

    // Calls f with the held pointer (null when empty) while holding the flag,
    // and returns what f returns: a look at the pointee without a counted
    // copy. f must be short and must not throw, block or touch this slot.
    template <class F> decltype(auto) visit(F&& f) const noexcept {
        struct Unlock {
            IntrusivePtr const& slot;
            ~Unlock() { slot.unlock_(); }
        };
        lock_();
        Unlock unlock{*this};
        return f(static_cast<T const*>(ptr_));
    }

    // Empties a slot no other thread can reach without dropping its
    // reference: the end of a borrow.
    void forget() noexcept { ptr_ = nullptr; }

    // The bare pointer of a slot no other thread can reach (a local one, or
    // one in a structure this thread alone holds), read without the flag.
    T* getLocal() const noexcept { return ptr_; }

    // The bare pointer, read under the flag. Only safe to dereference while
    // this slot keeps its reference: use it on a local copy.
    T* get() const noexcept {
        lock_();
        T* p = ptr_;
        unlock_();
        return p;
    }

    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

    friend bool operator==(IntrusivePtr const& a, IntrusivePtr const& b) noexcept {
        return a.get() == b.get();
    }
    friend bool operator!=(IntrusivePtr const& a, IntrusivePtr const& b) noexcept { return !(a == b); }
    friend bool operator==(IntrusivePtr const& a, T const* b) noexcept { return a.get() == b; }
    friend bool operator!=(IntrusivePtr const& a, T const* b) noexcept { return a.get() != b; }

private:
    bool tryLock_() const noexcept { return flag_.exchange(1, std::memory_order_acquire) == 0; }

    void lock_() const noexcept {
        while (!tryLock_())
            std::this_thread::yield();
    }

    void unlock_() const noexcept { flag_.store(0, std::memory_order_release); }

    // Takes a's flag, then tries b's once; backs off when b is busy.
    static void lockPair_(IntrusivePtr const& a, IntrusivePtr const& b) noexcept {
        for (;;) {
            if (a.tryLock_()) {
                if (b.tryLock_())
                    return;
                a.unlock_();
            }
            std::this_thread::yield();
        }
    }

    T* ptr_ = nullptr;
    mutable std::atomic<std::uint8_t> flag_{0};
};
