/*
 * While alive, sends every record that passes the global Boost.Log core into an in-memory string,
 * through a synchronous text sink added at construction and removed at destruction. Tests read
 * what was logged with text() or contains(), and reset it with clear().
 */
#pragma once

// Test support: collects the text of every log record written while it lives.

#include <sstream>
#include <string>

#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>
#include <zarn/logger/logger>

namespace layout::test {

class LogCapture {
public:
    explicit LogCapture(int threshold = 5)
    {
        // Sets the shared logger threshold; the destructor leaves it as set.
        Logger::threshold_ = threshold;
        using Backend = boost::log::sinks::text_ostream_backend;
        auto backend = boost::make_shared<Backend>();
        // The no-op deleter stops the backend from deleting stream_, which this object owns. The
        // sink is removed in the destructor body, before stream_ itself is destroyed.
        backend->add_stream(boost::shared_ptr<std::ostream>(&stream_, [](std::ostream*) {}));
        // Writes each record at once, so text() shows it without an explicit flush.
        backend->auto_flush(true);
        sink_ = boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
        boost::log::core::get()->add_sink(sink_);
    }
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }
    // The sink writes into this object's stream_ by address, so copies are deleted.
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::string text() const { return stream_.str(); }
    bool contains(std::string const& part) const { return text().find(part) != std::string::npos; }
    void clear() { stream_.str({}); }

private:
    std::ostringstream stream_;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>> sink_;
};

} // namespace layout::test
