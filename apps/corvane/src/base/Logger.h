#pragma once

#include <ostream>
#include <string>

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

// The helper's one process-wide logger: one line per record on std::clog.
//
//   CORVANE_LOG(Logger::Info) << "text";
//   CORVANE_LOG_COMPONENT(Logger::Debug, "Process") << "text";
//
// Safe to use from any thread; lines never interleave.
class Logger {
public:
    // Lower is more important. Values outside the named ones are allowed and
    // are printed as their number.
    enum SeverityLevel : int {
        Error = 0,
        Warn = 1,
        Info = 2,
        Verbose = 3,
        Debug = 4,
        Silly = 5,
    };

    using Source = boost::log::sources::severity_logger_mt<SeverityLevel>;

    // The logger, configured on first call (thread-safe).
    static Source& get();

    // Adds the global "Uptime" timer, counting from now; log lines then
    // start with "[elapsed] " unless SUPERVISOR_ENABLED added the clock.
    static void addUptime();

    // Records with a severity above this are dropped. Written only while the
    // command line is parsed, before any other thread exists.
    static SeverityLevel level_;

private:
    static Source init_();
};

std::ostream& operator<<(std::ostream& stream, Logger::SeverityLevel const& level);

#define CORVANE_LOG(severity) BOOST_LOG_SEV(::Logger::get(), (severity))

// "Component" must be a std::string attribute; this macro makes sure of it.
#define CORVANE_LOG_COMPONENT(severity, component)                                                           \
    CORVANE_LOG(severity) << ::boost::log::add_value("Component", ::std::string(component))
