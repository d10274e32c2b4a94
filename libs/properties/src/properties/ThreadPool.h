// The process-wide asio event loop and its worker threads.
//
// Built on first use, destroyed at process exit (stopping and joining the
// workers when still running, and destroying what is still queued); from then
// on the logger writes nothing, since parts of the logging library may be gone
// already. Stop the pool before the end of main. Only the pool creates threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

class ThreadPool {
public:
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;
    ~ThreadPool();

    // The loop every asynchronous object of the program is created on. Any
    // thread; after stop() it is a fresh loop.
    static boost::asio::io_context& ioContext();

    // Starts n worker threads (n <= 0: the hardware's count, at least 1).
    // Throws std::logic_error when the pool is already running.
    static void start_(int n);

    // Stops the loop, joins the workers and then destroys, on the calling
    // thread and without running them, the handlers still queued and those of
    // every pending operation (timer waits, reads, signal waits). Objects made
    // on the stopped loop may still be used for cancelling and destroyed, but
    // their operations never complete; ioContext() gives a fresh loop for what
    // the next start_() runs. Must not be called from a worker thread, nor from
    // a handler's destructor.
    static void stop();

    static bool running();
    static std::size_t threadCount();

    // Number of workers start_(n) makes when the hardware reports `hardware`.
    static unsigned threadsFor(int n, unsigned hardware);

    // Coalescing one-shot timer action on the pool's loop: however often it
    // is triggered, the action runs once, a fixed delay after the first
    // trigger, and once more (a full delay after it ends) when triggers arrive
    // while it runs. Never runs twice at the same time. Copies share one
    // configuration; releasing the last one cancels a pending run.
    class DelayedAction {
    public:
        struct Config : std::enable_shared_from_this<Config> {
            explicit Config(boost::asio::io_context& io) : timer(io) {}

            std::function<void()> action;
            boost::asio::steady_timer timer;
            std::int64_t delay = 0; // nanoseconds
            std::atomic<bool> armed{false};
            std::atomic<std::int32_t> triggerCount{0};
        };

        // The action calls (target->*fn)() while target lives and does nothing
        // once it has expired. Replaces any previous configuration.
        // T comes from the member pointer alone, so a std::shared_ptr or a
        // pointer to a derived class converts.
        template <class T>
        void init(std::chrono::nanoseconds const& delay, void (T::*fn)(),
                  typename std::enable_if<true, std::weak_ptr<T>>::type const& target) {
            auto config = std::make_shared<Config>(ThreadPool::ioContext());
            config->delay = delay.count();
            config->action = [fn, target] {
                if (auto self = target.lock())
                    ((*self).*fn)();
            };
            config_ = std::move(config);
        }

        // Lock-free, callable from any thread; does nothing before init.
        void trigger();

        // A run is waiting or executing.
        bool pending() const;

    private:
        static void arm_(Config& config);
        static void onTimer_(std::weak_ptr<Config> const& weak, boost::system::error_code const& ec);

        std::shared_ptr<Config> config_;
    };

private:
    // An io_context whose shutdown (what its destructor starts with) can be
    // run on its own: it destroys every queued handler and pending operation.
    class Loop : public boost::asio::io_context {
    public:
        using boost::asio::execution_context::shutdown;
    };
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    ThreadPool();
    static ThreadPool& instance_();
    static void run_(Loop& loop);

    std::unique_ptr<Loop> loop_;
    std::atomic<Loop*> current_; // loop_, readable without the mutex
    std::optional<WorkGuard> work_;
    // Stopped loops, kept until exit for the objects still made on them.
    std::vector<std::unique_ptr<Loop>> stopped_;
    bool running_ = false;
    std::vector<std::thread> threads_;
    std::mutex mutex_; // start_ and stop
};
