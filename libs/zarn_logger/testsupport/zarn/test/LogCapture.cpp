/*
 * Attaches an in-memory Boost.Log sink for the lifetime of a LogCapture. Impl is both the sink
 * backend and the shared store: consume appends lines under its mutex and signals changed, and
 * every reader locks the same mutex and copies or counts. The constructor sets the process-wide
 * threshold and the destructor restores it, so the console sink filters by the same value
 * meanwhile.
 */
#include <zarn/test/LogCapture.h>

#include <condition_variable>
#include <mutex>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/utility/value_ref.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <zarn/logger/logger>

namespace zarn::test {

struct LogCapture::Impl : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(boost::log::record_view const& rec) {
        // A missing severity is stored as -1 and a missing message as empty text.
        auto sev = boost::log::extract<Logger::severity_level_type>("Severity", rec);
        auto msg = boost::log::extract<std::string>("Message", rec);
        std::string text = msg ? *msg : std::string();
        // Strips one trailing newline, so "x" and "x\n" both become line "x".
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({sev ? int(*sev) : -1, std::move(text)});
        }
        // Notifies after unlocking, so woken waiters find the mutex free.
        changed.notify_all();
    }

    // The caller must hold mutex.
    int countLocked(std::string const& text) const {
        int n = 0;
        for (auto const& l : lines)
            n += l.text == text;
        return n;
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Line> lines;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<Impl>> sink;
    int savedThreshold = 3;
};

LogCapture::LogCapture(int threshold) : impl_(std::make_shared<Impl>()) {
    // Forces init_ to run now, so the program's console sink is registered before this one.
    my_logger::get(); // the program's own sink first
    // exchange returns the earlier value, which the destructor puts back.
    impl_->savedThreshold = Logger::threshold_.exchange(threshold);
    // The core may still hold the sink while a record is fed on another thread.
    boost::shared_ptr<Impl> backend(impl_.get(), [keep = impl_](Impl*) {});
    impl_->sink = boost::make_shared<boost::log::sinks::synchronous_sink<Impl>>(backend);
    impl_->sink->set_filter([](boost::log::attribute_value_set const& attrs) {
        auto sev = boost::log::extract<Logger::severity_level_type>("Severity", attrs);
        // Applies the same rule as the console filter, so a record kept here is one shown there.
        return sev && int(*sev) <= Logger::threshold_.load();
    });
    boost::log::core::get()->add_sink(impl_->sink);
}

LogCapture::~LogCapture() {
    // Removing the sink first stops new records from arriving.
    boost::log::core::get()->remove_sink(impl_->sink);
    // This breaks the cycle from Impl through sink and its backend deleter back to Impl; without
    // it Impl is never freed.
    impl_->sink.reset();
    Logger::threshold_ = impl_->savedThreshold;
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lines;
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::string all;
    for (auto const& l : impl_->lines)
        all += l.text + '\n';
    return all;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->lines.clear();
}

int LogCapture::count(std::string const& text) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->countLocked(text);
}

bool LogCapture::waitFor(std::string const& text, int times, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The predicate is checked before waiting and after each wakeup. A count already reached
    // returns true at once, and a timeout with the count still short returns false.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->countLocked(text) >= times; });
}

int LogCapture::severityOf(std::string const& text) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Lines are kept in arrival order, so this finds the earliest match.
    for (auto const& l : impl_->lines)
        if (l.text == text)
            return l.severity;
    return -1;
}

} // namespace zarn::test
