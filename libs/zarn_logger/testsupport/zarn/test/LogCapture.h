#pragma once

// Test support: collects the records of the front-panel logger while it lives.
// The process threshold is set for that time and restored afterwards; a record
// is kept when its severity passes the threshold, as on the console. Safe to
// read from the test thread while other threads log.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

class LogCapture {
public:
    explicit LogCapture(int threshold = 5);
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    struct Line {
        int severity;
        std::string text; // without the trailing newline, if the record had one
    };
    std::vector<Line> lines() const;
    // Every line so far, each followed by a newline.
    std::string text() const;
    bool contains(std::string const& part) const { return text().find(part) != std::string::npos; }
    // Forgets the lines so far.
    void clear();
    // Number of lines with exactly this text.
    int count(std::string const& text) const;
    // Waits until a line with exactly this text was logged `times` times.
    bool waitFor(std::string const& text, int times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Severity of the first line with this text, or -1.
    int severityOf(std::string const& text) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace zarn::test
