/*
 * Sets up one Boost.Log sink on std::clog the first time the logger is fetched, and filters
 * records against Logger::level_. Each record is formatted as an optional clock or uptime prefix,
 * the severity name, an optional component and the message. The filter reads level_ for every
 * record, so a change to it applies to every later record.
 */
#include <base/Logger.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/timer.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>

namespace logging = boost::log;

// Info by default, so Verbose, Debug and Silly records are dropped until the level is raised.
Logger::SeverityLevel Logger::level_ = Logger::Info;

namespace {

void formatClock(logging::formatting_ostream& stream, boost::posix_time::ptime const& time) {
    auto const date = time.date();
    auto const day = time.time_of_day();
    // Only the sub-second part is kept, so 13:05:09.25 gives 250000 microseconds.
    auto const micros = day.total_microseconds() % 1000000;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld ", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(day.hours()),
                  static_cast<int>(day.minutes()), static_cast<int>(day.seconds()),
                  static_cast<long long>(micros));
    stream << text;
}

void formatRecord(logging::record_view const& record, logging::formatting_ostream& stream) {
    // The wall clock wins when both attributes exist, so the uptime shows only when
    // SUPERVISOR_ENABLED did not add the clock.
    if (auto clock = logging::extract<boost::posix_time::ptime>("Clock", record))
        formatClock(stream, *clock);
    else if (auto uptime = logging::extract<boost::posix_time::time_duration>("Uptime", record))
        stream << '[' << boost::posix_time::to_simple_string(*uptime) << "] ";
    if (auto severity = logging::extract<Logger::SeverityLevel>("Severity", record))
        stream << *severity;
    stream << ": ";
    if (auto component = logging::extract<std::string>("Component", record))
        stream << '[' << *component << "] ";
    if (auto message = logging::extract<std::string>("Message", record))
        stream << *message;
}

} // namespace

std::ostream& operator<<(std::ostream& stream, Logger::SeverityLevel const& level) {
    static char const* const names[] = {"error", "warn", "info", "verbose", "debug", "silly"};
    int const value = level;
    if (value >= 0 && value <= 5)
        return stream << names[value];
    return stream << value;
}

Logger::Source& Logger::get() {
    // As a function-local static, init_ runs once even when threads race on the first call, and
    // the sink is in place before any record is made.
    static Source logger = init_();
    return logger;
}

void Logger::addUptime() {
    logging::core::get()->add_global_attribute("Uptime", logging::attributes::timer());
}

Logger::Source Logger::init_() {
    using Backend = logging::sinks::text_ostream_backend;
    auto backend = boost::make_shared<Backend>();
    // null_deleter, because std::clog is not owned and must not be deleted when the sink goes.
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    auto sink = boost::make_shared<logging::sinks::synchronous_sink<Backend>>(backend);
    sink->set_filter([](logging::attribute_value_set const& values) {
        auto severity = logging::extract<SeverityLevel>("Severity", values);
        // A record without a Severity attribute is dropped.
        return severity && static_cast<int>(*severity) <= static_cast<int>(level_);
    });
    sink->set_formatter(&formatRecord);
    logging::core::get()->add_sink(sink);
    if (std::getenv("SUPERVISOR_ENABLED"))
        logging::core::get()->add_global_attribute("Clock", logging::attributes::local_clock());
    return Source();
}
