#pragma once

#include <base/Logger.h>
#include <network/LogArgs.h>

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

// Runs the system's tools: logs the command line (debug, component "Process"),
// starts the program with exactly the given arguments (no shell, no search of
// the path; an empty path fails to start), blocks until it has ended and
// ignores how it ended.
//
//   runCommand(ipPath, "addr", "flush", iface);
//   boost::asio::mutable_buffer const input(text.data(), text.size());
//   runCommand(resolvconf, "-a", record, boost::process::std_in < input);
//
// With a StdinItem argument the text is written to the program's standard
// input, which then reaches its end; a write the program does not read (it
// has ended) is ignored and raises no SIGPIPE.
//
// The child starts with SIGCHLD and SIGPIPE at their default dispositions and
// unblocked, and with no descriptor but its standard input, output and error;
// the caller's own dispositions and signal mask are left as they were.
// Runs entirely on the calling thread.
// Throws the process library's std::system_error subclass when the program
// cannot be started ("execve failed: ...", "fork() failed: ...", ...).
namespace RunCommandDetail {

void run(std::string const& program, std::vector<std::string> const& args, StdinItem const* input);

inline std::string const& programText(std::string const& program) {
    return program;
}
inline std::string const& programText(boost::filesystem::path const& program) {
    return program.native();
}

inline void collect(std::vector<std::string>& args, StdinItem const*&, std::string const& arg) {
    args.push_back(arg);
}
inline void collect(std::vector<std::string>& args, StdinItem const*&, char const* arg) {
    args.emplace_back(arg);
}
inline void collect(std::vector<std::string>&, StdinItem const*& input, StdinItem const& item) {
    input = &item;
}

} // namespace RunCommandDetail

template <typename Program, typename... Args> void runCommand(Program const& program, Args const&... args) {
    CORVANE_LOG_COMPONENT(Logger::Debug, "Process") << LogArgs(program, args...);
    std::vector<std::string> argv;
    argv.reserve(sizeof...(args));
    StdinItem const* input = nullptr;
    (RunCommandDetail::collect(argv, input, args), ...);
    RunCommandDetail::run(RunCommandDetail::programText(program), argv, input);
}
