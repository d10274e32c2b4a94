#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/context/fiber.hpp>

// Handle of a stackful coroutine running on a strand of its own.
//
// Await::spawn starts a body; inside it, wait<T>(start) hands an Invoke<T> to
// `start`, which must begin some asynchronous operation that completes it, and
// suspends until then. The completion (setValue / setException, from any
// thread, only the first one counts) resumes the body on its strand, where
// wait returns the value or rethrows the exception.
//
// An Await is valid only inside the body that received it. A std::exception
// escaping a body prints "!!!! <what>" to std::cerr and aborts; anything else
// aborts silently. A body whose pending Invoke copies are all dropped without
// completing is never resumed normally: its stack is unwound (destructors run,
// the code after the wait does not) and freed, on the strand or, when the loop
// can no longer run it, where the last of those copies is destroyed.
class Await {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    class Coroutine;

    template <class T> class Invoke;

    // Runs body(Await) as a coroutine on a new strand of `executor`, on a
    // 65536-byte stack. When called on a thread running the loop, the body runs
    // up to its first suspension before spawn returns; otherwise it is queued.
    template <class Body> static void spawn(boost::asio::any_io_executor executor, Body&& body);

    // Suspends the body until the Invoke<T> passed to `start` is completed.
    // Completing it inside `start` returns without suspending.
    template <class T, class Start> T wait(Start&& start);

    boost::asio::any_io_executor executor;
    std::shared_ptr<Strand> strand;
    Coroutine* coroutine = nullptr;

private:
    static void spawn_(boost::asio::any_io_executor executor, std::function<void(Await)> body);
};

// The fiber behind an Await; internal to Await and Invoke.
class Await::Coroutine : public std::enable_shared_from_this<Coroutine> {
public:
    Coroutine(std::shared_ptr<Strand> strand, std::function<void(Await)> body,
              boost::asio::any_io_executor executor);
    // A body still waiting is unwound here, on the destroying thread.
    ~Coroutine();

    // On the strand: switch into the fiber until it suspends or ends.
    void resume_();
    // Inside the fiber: switch back to whoever resumed it.
    void suspend_();
    // Thrown out of wait() to unwind a body that can no longer be resumed.
    struct Abandoned {};

    std::shared_ptr<Strand> strand;
    unsigned long waitSerial = 0; // the wait the body is in (only touched on the strand)
    bool abandoned = false;

private:
    struct Stack;
    void run_(boost::context::fiber&& caller);
    void switchIn_();

    std::function<void(Await)> body_;
    boost::asio::any_io_executor executor_;
    boost::context::fiber fiber_;
    boost::context::fiber caller_;
    void* stackBottom_ = nullptr;
    std::size_t stackSize_ = 0;
    bool waiting_ = false; // suspended in a wait
    void* fiberFakeStack_ = nullptr;
    void const* resumerBottom_ = nullptr;
    std::size_t resumerSize_ = 0;
};

namespace detail {

template <class T> struct AwaitImpl : std::enable_shared_from_this<AwaitImpl<T>> {
    AwaitImpl(std::shared_ptr<Await::Coroutine> c, unsigned long s) : coroutine(std::move(c)), serial(s) {}

    // Dropped without completion: unwind the body, but only if it still waits here.
    ~AwaitImpl() {
        if (done.load())
            return;
        auto c = coroutine;
        auto s = serial;
        boost::asio::post(*c->strand, [c, s]() {
            if (c->waitSerial != s)
                return;
            c->abandoned = true;
            c->resume_();
        });
    }

    bool claim_() { return !done.exchange(true); }

    // Resumes the body on its strand; inline when this thread may run the strand.
    void invoke_() {
        auto self = this->shared_from_this();
        boost::asio::dispatch(*coroutine->strand, [self]() {
            if (--self->ready == 0)
                self->coroutine->resume_();
        });
    }

    std::shared_ptr<Await::Coroutine> coroutine;
    unsigned long serial;
    std::promise<T> promise;
    std::atomic<bool> done{false};
    // The body and the completion each take one; the second one goes on.
    std::atomic<int> ready{2};
};

template <class T> class AwaitInvokeBase {
public:
    using Impl = AwaitImpl<T>;

    explicit AwaitInvokeBase(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    void setException(std::exception_ptr e) const {
        if (!impl_->claim_())
            return;
        impl_->promise.set_exception(std::move(e));
        impl_->invoke_();
    }

protected:
    std::shared_ptr<Impl> impl_;
};

} // namespace detail

template <class T> class Await::Invoke : public detail::AwaitInvokeBase<T> {
public:
    using detail::AwaitInvokeBase<T>::AwaitInvokeBase;

    void setValue(T value) const {
        if (!this->impl_->claim_())
            return;
        this->impl_->promise.set_value(std::move(value));
        this->impl_->invoke_();
    }
};

template <> class Await::Invoke<void> : public detail::AwaitInvokeBase<void> {
public:
    using detail::AwaitInvokeBase<void>::AwaitInvokeBase;

    void setValue() const {
        if (!impl_->claim_())
            return;
        impl_->promise.set_value();
        impl_->invoke_();
    }
};

template <class Body> void Await::spawn(boost::asio::any_io_executor executor, Body&& body) {
    spawn_(std::move(executor), std::function<void(Await)>(std::forward<Body>(body)));
}

template <class T, class Start> T Await::wait(Start&& start) {
    using Impl = detail::AwaitImpl<T>;
    auto impl = std::make_shared<Impl>(coroutine->shared_from_this(), ++coroutine->waitSerial);
    std::future<T> result = impl->promise.get_future();
    {
        Invoke<T> invoke(impl);
        try {
            start(invoke);
        } catch (...) {
            impl->claim_();
            coroutine->waitSerial++;
            throw;
        }
    }
    bool const suspend = --impl->ready != 0;
    // Only the operation's Invoke copies keep the wait alive while suspended.
    impl.reset();
    if (suspend)
        coroutine->suspend_();
    coroutine->waitSerial++;
    if (coroutine->abandoned)
        throw Coroutine::Abandoned{};
    return result.get();
}
