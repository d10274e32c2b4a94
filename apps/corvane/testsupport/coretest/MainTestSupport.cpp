/*
 * Starts the built program as a child with posix_spawn, with standard input from /dev/null and
 * standard output and error sent to files named per instance, and tracks how it ends. Program
 * keeps the decoded end status in status_ once the child is reaped. running() reaps without
 * blocking, and wait() polls running() under waitUntil, falling back to SIGKILL and a blocking
 * waitpid. Both output files are read only when wait() or err() is called. The file also has its
 * own copies of the waitUntil and answersPing probes.
 */
#include <coretest/MainTestSupport.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <rpc/RpcClient.h>

// The process environment, copied into the child's environment below minus one variable.
extern char** environ;

namespace fs = boost::filesystem;

namespace MainTest {
namespace {

std::string readAll(fs::path const& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Turns a waitpid status into a shell-style code: the exit code, or 128 plus the signal number
// when a signal ended it (SIGKILL gives 137), and -1 for anything else.
int decode(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Counts Programs in this process; together with the pid it keeps output file names apart across
// instances and across test processes that share a directory.
int counter = 0;

} // namespace

std::string programPath() {
    return CORVANE_PROGRAM;
}

Program::Program(fs::path const& dir, std::vector<std::string> const& args) {
    // For pid 4242 and the third Program this is "4242-3", giving program-4242-3.out and
    // program-4242-3.err.
    std::string const tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    outFile_ = dir / ("program-" + tag + ".out");
    errFile_ = dir / ("program-" + tag + ".err");

    std::vector<std::string> words{programPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by words, so words must stay alive until posix_spawn
    // returns; &word[0] gives the non-const char* that argv needs.
    for (auto& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Drops only entries that begin with the 19-character prefix "SUPERVISOR_ENABLED=". A variable
    // such as SUPERVISOR_ENABLED_X is kept, and the pointers refer to this process's own
    // environment strings.
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "SUPERVISOR_ENABLED=", 19) != 0)
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child before exec and replace fds 0, 1 and 2. O_TRUNC empties an
    // output file left by an earlier run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with default dispositions and nothing blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // argv[0] is used as the file to run, with no PATH search. posix_spawn returns its error
    // number instead of setting errno, which is why strerror takes error.
    int const error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Both attribute objects are destroyed before the throw, so a failed spawn does not keep them.
    if (error != 0)
        throw std::runtime_error("posix_spawn " + programPath() + ": " + std::strerror(error));
}

// Killing and reaping a child that is still running means no process or zombie outlives the test
// object.
Program::~Program() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

// Returns true only when waitpid reports the child as still alive (0). A cached status, a reap
// made by this call (which stores the status), or a waitpid error all give false.
bool Program::running() {
    if (status_ >= 0)
        return false;
    int raw = 0;
    pid_t const done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
        status_ = decode(raw);
        return false;
    }
    return done == 0;
}

Finished Program::wait() {
    // Polls for up to waitUntil's default of 60 s. On timeout it records a non-fatal gtest
    // failure, kills the child, and blocks in waitpid, retrying when a signal interrupts it.
    if (!waitUntil([this] { return !running(); })) {
        ADD_FAILURE() << "the program did not end";
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = decode(raw);
    }
    // The files are read after the child has ended, so they hold everything it wrote.
    return {status_, readAll(outFile_), readAll(errFile_)};
}

// Sending only while the child is unreaped means a pid that the system may already have given to
// another process is never signalled.
void Program::signal(int number) {
    if (running())
        ::kill(pid_, number);
}

std::string Program::err() const {
    return readAll(errFile_);
}

// Blocks until the child ends, or until wait() gives up and kills it.
Finished run(fs::path const& dir, std::vector<std::string> const& args) {
    Program program(dir, args);
    return program.wait();
}

// done is checked before each 20 ms sleep, so a condition that already holds returns at once. The
// deadline is tested only after a failed check, so with a zero bound done still runs once.
bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds bound) {
    auto const end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Works the same way as coretest::answersPing.
bool answersPing(std::string const& socket) {
    try {
        boost::asio::io_context io;
        auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, socket);
        auto const result = client->send("ping", RapidJsonExt::ValueRef());
        return result.present() && result->IsString() && std::string(result->GetString()) == "pong";
    } catch (std::exception const&) {
        return false;
    }
}

} // namespace MainTest
