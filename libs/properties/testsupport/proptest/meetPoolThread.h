#pragma once

#include <properties/ThreadPool.h>

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <mutex>

namespace proptest {

// Returns once the one pool thread has run all it had before. The logging
// library keeps its sinks alive with reference counts the thread sanitizer
// cannot see, so a log capture may go only after the pool thread's last
// record has been ordered before its end in this way.
inline void meetPoolThread() {
    std::mutex mutex;
    std::condition_variable met;
    bool done = false;
    boost::asio::post(ThreadPool::ioContext(), [&] {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        met.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    met.wait(lock, [&] { return done; });
}

} // namespace proptest
