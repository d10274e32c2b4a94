#pragma once

// Collects the messages of the front-panel logger (every severity up to 5)
// while it lives, for tests that check log lines. Restores the threshold.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace rpctest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  struct Line {
    int severity;
    std::string text;
  };
  std::vector<Line> lines() const;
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

}  // namespace rpctest
