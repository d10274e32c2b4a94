// Leaves a handler queued on the pool, which is never started or stopped, and
// exits: the handler is destroyed with the pool at exit, and its destructor
// logs. The logger's first record comes after the pool was built, so the
// logging library's parts for records go before the pool does.
#include <properties/ThreadPool.h>

#include <memory>

#include <boost/asio/post.hpp>
#include <zarn/logger/logger>

namespace {

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "queued handler destroyed"; }
};

} // namespace

int main() {
    auto& io = ThreadPool::ioContext();
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "probe started";
    boost::asio::post(io, [probe = std::make_shared<LogsWhenDestroyed>()] {
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "queued handler ran";
    });
    return 0;
}
