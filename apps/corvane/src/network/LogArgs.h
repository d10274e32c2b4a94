#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/process/async_pipe.hpp>
#include <boost/process/detail/posix/async_in.hpp>
#include <boost/process/io.hpp>

#include <functional>
#include <ostream>

// The standard-input item of runCommand: a pipe fed from a caller's buffer.
using StdinItem = boost::process::detail::posix::async_in_buffer<boost::asio::mutable_buffer const>;

// Prints nothing, so the standard-input item may stand in a logged argument list.
std::ostream& operator<<(std::ostream& stream, StdinItem const& item);

// A command line for the log: the program, then each argument after one blank.
// A boost::filesystem::path program prints quoted ('"' and '&' escaped with '&'),
// a std::string program as it is. Holds references to the program and the
// arguments: it must not outlive them (it lives for one runCommand call).
class LogArgs {
public:
    template <typename Program, typename... Args>
    explicit LogArgs(Program const& program, Args const&... args)
        : printer_([&program, &args...](std::ostream& stream) {
              stream << program;
              ((stream << ' ' << args), ...);
          }) {}

    friend std::ostream& operator<<(std::ostream& stream, LogArgs const& logArgs) {
        logArgs.printer_(stream);
        return stream;
    }

private:
    std::function<void(std::ostream&)> printer_;
};
