#include <properties/ThreadPool.h>

#include <zarn/logger/logger>

#include <stdexcept>

ThreadPool::ThreadPool() : work_(boost::asio::make_work_guard(io_)) {}

ThreadPool::~ThreadPool() {
    if (running_) {
        io_.stop();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        running_ = false;
    }
    work_.reset();
}

ThreadPool& ThreadPool::instance_() {
    // A function-local static is built once from any thread and destroyed at exit.
    static ThreadPool pool;
    return pool;
}

boost::asio::io_context& ThreadPool::ioContext() {
    return instance_().io_;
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
    for (unsigned i = 0; i < count; ++i)
        pool.threads_.emplace_back([&pool] { pool.run_(); });
    pool.running_ = true;
}

void ThreadPool::run_() {
    // A handler that throws must not end the process or the loop: log it
    // and go on serving the remaining work.
    for (;;) {
        try {
            boost::system::error_code ec;
            io_.run(ec);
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
    pool.io_.stop();
    for (auto& t : pool.threads_)
        t.join();
    pool.threads_.clear();
    pool.io_.restart();
    pool.running_ = false;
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
