// The helper's log, captured for a test.
#pragma once

#include <base/Logger.h>

#include <sstream>
#include <string>
#include <vector>

namespace networktest {

// Collects the helper's log lines at the given threshold for its lifetime.
class LogCapture {
public:
    explicit LogCapture(Logger::SeverityLevel level = Logger::Debug);
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> lines() const;
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::streambuf* previous_;
    Logger::SeverityLevel previousLevel_;
};

} // namespace networktest
