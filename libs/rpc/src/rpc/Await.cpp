#include <rpc/Await.h>

#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include <boost/context/protected_fixedsize_stack.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define AWAIT_ASAN 1
#endif

namespace {

constexpr std::size_t kStackSize = 65536;

std::size_t stackSize() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
        limit.rlim_max < kStackSize)
        return static_cast<std::size_t>(limit.rlim_max);
    return kStackSize;
}

// Tells AddressSanitizer which stack is about to run, so that exceptions
// thrown on a coroutine stack clean up its shadow like on a thread stack.
void startSwitch(void** fakeStack, void const* bottom, std::size_t size) {
#if AWAIT_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
    (void)fakeStack, (void)bottom, (void)size;
#endif
}

void finishSwitch(void* fakeStack, void const** oldBottom, std::size_t* oldSize) {
#if AWAIT_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#else
    (void)fakeStack, (void)oldBottom, (void)oldSize;
#endif
}

} // namespace

// Guard-paged stack whose bounds the coroutine remembers for the sanitizer.
struct Await::Coroutine::Stack {
    boost::context::protected_fixedsize_stack alloc{stackSize()};
    Coroutine* owner;

    boost::context::stack_context allocate() {
        boost::context::stack_context sctx = alloc.allocate();
        owner->stackSize_ = sctx.size;
        owner->stackBottom_ = static_cast<char*>(sctx.sp) - sctx.size;
        return sctx;
    }
    void deallocate(boost::context::stack_context& sctx) {
#if AWAIT_ASAN
        __asan_unpoison_memory_region(static_cast<char*>(sctx.sp) - sctx.size, sctx.size);
#endif
        alloc.deallocate(sctx);
    }
};

Await::Coroutine::Coroutine(std::shared_ptr<Strand> s, std::function<void(Await)> body,
                            boost::asio::any_io_executor executor)
    : strand(std::move(s)), body_(std::move(body)), executor_(std::move(executor)) {
    fiber_ = boost::context::fiber(std::allocator_arg, Stack{{stackSize()}, this},
                                   [this](boost::context::fiber&& caller) {
                                       run_(std::move(caller));
                                       return std::move(caller_);
                                   });
}

Await::Coroutine::~Coroutine() {
    // The last owner may go while the body waits: when the loop that was to
    // resume it is stopped and its handlers are destroyed. The body is then
    // unwound here, as an abandoned wait is, with the stack switch announced
    // to the sanitizer, rather than by the fiber's own unwinding.
    if (waiting_) {
        abandoned = true;
        switchIn_();
    }
}

void Await::Coroutine::run_(boost::context::fiber&& caller) {
    caller_ = std::move(caller);
    finishSwitch(nullptr, &resumerBottom_, &resumerSize_);
    try {
        Await await;
        await.executor = std::move(executor_);
        await.strand = strand;
        await.coroutine = this;
        body_(std::move(await));
    } catch (Abandoned const&) {
        // unwound on purpose: nothing can resume this body any more
    } catch (boost::context::detail::forced_unwind const&) {
        throw;
    } catch (std::exception const& e) {
        std::cerr << "!!!! " << e.what() << '\n';
        std::abort();
    } catch (...) {
        std::abort();
    }
    body_ = nullptr;
    startSwitch(nullptr, resumerBottom_, resumerSize_);
}

void Await::Coroutine::resume_() {
    auto keep = shared_from_this(); // the body may drop every other reference
    switchIn_();
}

void Await::Coroutine::switchIn_() {
    void* fake = nullptr;
    startSwitch(&fake, stackBottom_, stackSize_);
    fiber_ = std::move(fiber_).resume();
    finishSwitch(fake, nullptr, nullptr);
}

void Await::Coroutine::suspend_() {
    waiting_ = true;
    startSwitch(&fiberFakeStack_, resumerBottom_, resumerSize_);
    caller_ = std::move(caller_).resume();
    finishSwitch(fiberFakeStack_, &resumerBottom_, &resumerSize_);
    waiting_ = false;
}

void Await::spawn_(boost::asio::any_io_executor executor, std::function<void(Await)> body) {
    auto strand = std::make_shared<Strand>(executor);
    auto coroutine = std::make_shared<Coroutine>(strand, std::move(body), std::move(executor));
    boost::asio::dispatch(*strand, [coroutine]() { coroutine->resume_(); });
}
