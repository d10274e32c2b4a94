/*
 * Sends std::clog into an in-memory stream and sets Logger's threshold while the object lives,
 * then puts both back on destruction.
 */
#include <networktest/LogCapture.h>

#include <iostream>

namespace networktest {

LogCapture::LogCapture(Logger::SeverityLevel level) : previousLevel_(Logger::level_) {
    Logger::get();
    // Output already waiting in std::clog goes to the old buffer, so it is not captured.
    std::clog.flush();
    previous_ = std::clog.rdbuf(stream_.rdbuf());
    Logger::level_ = level;
}

LogCapture::~LogCapture() {
    // The level is restored before the buffer, the reverse of the setup order.
    Logger::level_ = previousLevel_;
    std::clog.rdbuf(previous_);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace networktest
