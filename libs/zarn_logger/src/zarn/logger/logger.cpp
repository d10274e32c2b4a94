/*
 * Sets up the program-wide Boost.Log logger that writes to std::clog. On the first
 * my_logger::get(), init_ registers one synchronous text sink. The sink's formatter is fixed then
 * from showTimer_ and the environment, while its filter reads threshold_ on every record. As a
 * result, the threshold can change at run time, but the timer switch and the clock prefix cannot.
 */
#include <zarn/logger/logger>

#include <cstdlib>
#include <iostream>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/shared_ptr.hpp>

namespace Logger {

// A record passes when its numeric severity is at or below this value: 3 lets 0..3 through and
// drops 4 and 5.
std::atomic<int> threshold_{3};
// Read only inside init_, so it must be set before the first my_logger::get().
bool showTimer_ = false;

namespace {

namespace logging = boost::log;
namespace expr = boost::log::expressions;

// A record without a Severity of this type is dropped.
bool passesThreshold(logging::attribute_value_set const& values) {
    auto sev = logging::extract<severity_level_type>("Severity", values);
    if (!sev)
        return false;
    return static_cast<int>(sev.get()) <= threshold_.load(std::memory_order_relaxed);
}

// Prefix order: the Clock date when that attribute exists, else "[elapsed] " from Timer when
// showTimer is set, else nothing.
logging::formatter makeFormatter(bool showTimer) {
    // The clock prefix wins over the timer when both are enabled.
    auto clock = expr::format_date_time<boost::posix_time::ptime>("Clock", "%Y-%m-%d %H:%M:%S.%f ");
    if (showTimer) {
        // time_duration streams as "%O:%M:%S%F": fraction only when non-zero.
        return expr::stream
               << expr::if_(expr::has_attr<boost::posix_time::ptime>("Clock"))[expr::stream << clock]
                      .else_[expr::stream << "[" << expr::attr<boost::posix_time::time_duration>("Timer")
                                          << "] "]
               << expr::smessage;
    }
    return expr::stream << expr::if_(expr::has_attr<boost::posix_time::ptime>("Clock"))[expr::stream << clock]
                        << expr::smessage;
}

} // namespace

logger_type init_() {
    logger_type logger;

    using Backend = logging::sinks::text_ostream_backend;
    auto backend = boost::make_shared<Backend>();
    // null_deleter keeps the sink from ever deleting std::clog.
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    // Records are not flushed one by one; callers flush std::clog themselves.
    backend->auto_flush(false);
    // "bare" becomes "bare\n", "ends\n" stays as it is, and "" becomes "\n".
    backend->set_auto_newline_mode(logging::sinks::auto_newline_mode::insert_if_missing);

    auto sink = boost::make_shared<logging::sinks::synchronous_sink<Backend>>(backend);
    sink->set_formatter(makeFormatter(showTimer_));
    sink->set_filter(&passesThreshold);
    logging::core::get()->add_sink(sink);

    logger.add_attribute("Timer", logging::attributes::timer());
    // Only presence is checked, so an empty value also enables the clock.
    if (std::getenv("SUPERVISOR_ENABLED") != nullptr)
        logger.add_attribute("Clock", logging::attributes::local_clock());
    return logger;
}

} // namespace Logger

BOOST_LOG_GLOBAL_LOGGER_INIT(my_logger, Logger::logger_type) {
    return Logger::init_();
}
