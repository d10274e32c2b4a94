#include <properties/ThreadPool.h>

#include <zarn/logger/logger>

#include <stdexcept>

ThreadPool::ThreadPool() : loop_(std::make_unique<Loop>()), current_(loop_.get()) {
    // The logger, and the per-thread state every record attempt uses, are
    // built before the pool is, so they are destroyed after it. No threshold
    // lets this record through.
    BOOST_LOG_SEV(my_logger::get(), Logger::severity_level_type(7)) << "";
    work_.emplace(boost::asio::make_work_guard(*loop_));
}

ThreadPool::~ThreadPool() {
    // At exit, parts of the logging library that the logger's records use may
    // already be gone: what the workers finish and what the loops destroy
    // from here on must not log.
    Logger::threshold_.store(-1);
    if (running_) {
        loop_->stop();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        running_ = false;
    }
    work_.reset();
    loop_.reset();
    while (!stopped_.empty())
        stopped_.pop_back();
}

ThreadPool& ThreadPool::instance_() {
    // A function-local static is built once from any thread and destroyed at exit.
    static ThreadPool pool;
    return pool;
}

boost::asio::io_context& ThreadPool::ioContext() {
    return *instance_().current_.load();
}

unsigned ThreadPool::threadsFor(int n, unsigned hardware) {
    if (n > 0)
        return static_cast<unsigned>(n);
    return hardware > 0 ? hardware : 1;
}

void ThreadPool::start_(int n) {
    auto& pool = instance_();
    std::lock_guard<std::mutex> lock(pool.mutex_);
    if (pool.running_)
        throw std::logic_error("ThreadPool::start_: already running");
    unsigned count = threadsFor(n, std::thread::hardware_concurrency());
    Loop& loop = *pool.loop_;
    for (unsigned i = 0; i < count; ++i)
        pool.threads_.emplace_back([&loop] { run_(loop); });
    pool.running_ = true;
}

void ThreadPool::run_(Loop& loop) {
    // A handler that throws must not end the process or the loop: log it
    // and go on serving the remaining work.
    for (;;) {
        try {
            boost::system::error_code ec;
            loop.run(ec);
            if (ec)
                throw boost::system::system_error(ec, "io_context::run");
            return;
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error) << "ThreadPool: handler failed: " << e.what();
        } catch (...) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "ThreadPool: handler failed with an unknown exception";
        }
    }
}

void ThreadPool::stop() {
    auto& pool = instance_();
    std::lock_guard<std::mutex> lock(pool.mutex_);
    pool.loop_->stop();
    for (auto& t : pool.threads_)
        t.join();
    pool.threads_.clear();
    pool.running_ = false;
    // Queued work must not run at the next start, nor be destroyed at exit,
    // when what it refers to (and the logger) may be gone: destroy it now.
    // What those destructors post or start lands on this loop and is
    // destroyed too, at once or with the loop.
    pool.work_.reset();
    pool.loop_->shutdown();
    // A shut-down loop takes no more I/O; objects made on it may outlive this
    // call, so it is kept, and later work goes to a fresh loop.
    pool.stopped_.push_back(std::move(pool.loop_));
    pool.loop_ = std::make_unique<Loop>();
    pool.work_.emplace(boost::asio::make_work_guard(*pool.loop_));
    pool.current_.store(pool.loop_.get());
}

bool ThreadPool::running() {
    auto& pool = instance_();
    std::lock_guard<std::mutex> lock(pool.mutex_);
    return pool.running_;
}

std::size_t ThreadPool::threadCount() {
    auto& pool = instance_();
    std::lock_guard<std::mutex> lock(pool.mutex_);
    return pool.threads_.size();
}

void ThreadPool::DelayedAction::trigger() {
    std::shared_ptr<Config> config = config_;
    if (!config)
        return;
    config->triggerCount.fetch_add(1);
    if (!config->armed.exchange(true))
        arm_(*config);
}

bool ThreadPool::DelayedAction::pending() const {
    std::shared_ptr<Config> config = config_;
    return config && config->armed.load();
}

void ThreadPool::DelayedAction::arm_(Config& config) {
    std::shared_ptr<Config> self = config.shared_from_this();
    config.timer.expires_after(std::chrono::nanoseconds(config.delay));
    std::weak_ptr<Config> weak = self;
    config.timer.async_wait([weak](boost::system::error_code const& ec) { onTimer_(weak, ec); });
}

void ThreadPool::DelayedAction::onTimer_(std::weak_ptr<Config> const& weak,
                                         boost::system::error_code const& ec) {
    if (ec)
        return; // cancelled: the configuration is being destroyed
    std::shared_ptr<Config> config = weak.lock();
    if (!config)
        return;
    config->triggerCount.store(0);
    try {
        config->action();
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Delayed action failed: " << e.what();
    } catch (...) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Delayed action failed with an unknown exception";
    }
    config->armed.store(false);
    if (config->triggerCount.load() > 0) {
        config->triggerCount.fetch_add(1);
        if (!config->armed.exchange(true))
            arm_(*config);
    }
}
