/*
 * Starts one child with posix_spawn. The constructor builds null-terminated argument and
 * environment arrays, file actions for descriptors 0 to 2 and attributes that reset every signal
 * and unblock all of them. Spawning and Ends close what was opened if the start throws. After a
 * successful spawn the object keeps the test's end of standard input. running() polls waitpid
 * without blocking, and reap_ records how the child ended. wait() polls running() up to a bound
 * and kills on timeout, and the destructor kills and reaps a child that still runs.
 */
#include <testkit/ChildProcess.h>

#include <testkit/Eventually.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

namespace testkit {
namespace {

std::string readAll(fs::path const& path) {
    // An empty path means the stream was not an Output::File, so there is nothing to read.
    if (path.empty())
        return "";
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string nameOf(std::string const& entry) {
    // Text before the first '='; an entry without '=' is its own name.
    return entry.substr(0, entry.find('='));
}

// The inherited environment less the names the setup leaves out or sets,
// then the setup's own entries.
std::vector<std::string> environmentOf(ChildProcess::Setup const& setup) {
    // Names of the setup's own entries are dropped too. An inherited TESTKIT_SET=inherited is
    // therefore left out, and TESTKIT_SET=own is appended.
    std::vector<std::string> dropped = setup.unset;
    for (auto const& entry : setup.environment)
        dropped.push_back(nameOf(entry));
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        if (std::find(dropped.begin(), dropped.end(), nameOf(*entry)) == dropped.end())
            entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), setup.environment.begin(), setup.environment.end());
    return entries;
}

// The pointers point into the strings' buffers, so words must outlive the spawn and must not be
// changed. The trailing null ends the array as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Closes what the constructor made when it does not finish.
struct Spawning {
    Spawning() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    // Runs on success as well. The child has its own dup2 copies, so the parent's child ends close
    // right after the spawn.
    ~Spawning() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int fd : childEnds)
            ::close(fd);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> childEnds; // the child's ends of pipes, closed here once it has them
};

std::runtime_error failure(std::string const& call, int error) {
    return std::runtime_error(call + ": " + std::strerror(error));
}

} // namespace

ChildProcess::ChildProcess(Setup const& setup) {
    if (setup.argv.empty())
        throw std::runtime_error("ChildProcess: no program given");
    // A copy, since pointersTo needs writable strings.
    std::vector<std::string> words = setup.argv;
    std::vector<std::string> entries = environmentOf(setup);
    std::vector<char*> argv = pointersTo(words);
    std::vector<char*> envp = pointersTo(entries);

    Spawning spawning;
    // The test's ends of the standard input, closed again when the start fails.
    struct Ends {
        // kept becomes true only after a successful spawn. Until then a throw closes the test's
        // end or ends of standard input.
        ~Ends() {
            if (!kept) {
                for (int fd : {input, slave})
                    if (fd >= 0)
                        ::close(fd);
            }
        }
        int input = -1;
        int slave = -1;
        bool kept = false;
    } ends;
    switch (setup.input) {
    case Input::Null:
        posix_spawn_file_actions_addopen(&spawning.actions, 0, "/dev/null", O_RDONLY, 0);
        break;
    // O_CLOEXEC keeps both ends out of the child. Only the dup2 copy on descriptor 0, which does
    // not carry the flag, survives exec.
    case Input::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw failure("pipe", errno);
        spawning.childEnds.push_back(fds[0]);
        ends.input = fds[1];
        posix_spawn_file_actions_adddup2(&spawning.actions, fds[0], 0);
        break;
    }
    // The master goes to input_ for write(). The slave is kept open as terminal(). Both are marked
    // close-on-exec, so the child has the slave only as descriptor 0.
    case Input::Terminal:
        if (::openpty(&ends.input, &ends.slave, nullptr, nullptr, nullptr) != 0)
            throw failure("openpty", errno);
        ::fcntl(ends.input, F_SETFD, FD_CLOEXEC);
        ::fcntl(ends.slave, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&spawning.actions, ends.slave, 0);
        break;
    case Input::Closed:
        posix_spawn_file_actions_addclose(&spawning.actions, 0);
        break;
    }
    // file refers to the setup's path, which outlives the loop.
    struct Stream {
        int fd;
        Output output;
        fs::path const& file;
    };
    for (auto const& [fd, output, file] :
         {Stream{1, setup.out, setup.outFile}, Stream{2, setup.err, setup.errFile}}) {
        switch (output) {
        case Output::Null:
            posix_spawn_file_actions_addopen(&spawning.actions, fd, "/dev/null", O_WRONLY, 0);
            break;
        // The path is remembered only in this case, so out() and err() read "" for Null and
        // ClosedPipe.
        case Output::File:
            if (file.empty())
                throw std::runtime_error("ChildProcess: no file for descriptor " + std::to_string(fd));
            posix_spawn_file_actions_addopen(&spawning.actions, fd, file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            (fd == 1 ? outFile_ : errFile_) = file;
            break;
        case Output::ClosedPipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                throw failure("pipe", errno);
            // No reader from the start: the child's every write gets EPIPE.
            ::close(fds[0]);
            // The parent's copy of this write end is closed by Spawning, so only the child holds
            // the pipe.
            spawning.childEnds.push_back(fds[1]);
            posix_spawn_file_actions_adddup2(&spawning.actions, fds[1], fd);
            break;
        }
        }
    }
    // File actions run in order, so relative output files are opened before the change of
    // directory and resolve against the test's directory.
    if (!setup.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&spawning.actions, setup.workDir.c_str());
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Without this, the child would inherit dispositions set to ignore and blocked signals from
    // the test, such as the SIGPIPE that write() ignores.
    posix_spawnattr_setsigdefault(&spawning.attributes, &all);
    posix_spawnattr_setsigmask(&spawning.attributes, &none);
    posix_spawnattr_setflags(&spawning.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn does not search PATH; argv[0] must be a path. It returns an error number rather
    // than setting errno.
    int const error =
        ::posix_spawn(&pid_, argv[0], &spawning.actions, &spawning.attributes, argv.data(), envp.data());
    if (error != 0)
        throw failure("posix_spawn " + setup.argv[0], error);
    // Ownership passes to the object only after a successful spawn.
    input_ = ends.input;
    slave_ = ends.slave;
    ends.kept = true;
}

ChildProcess::~ChildProcess() {
    // running() reaps a child that has already ended, so only a live child is killed.
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (input_ >= 0)
        ::close(input_);
    if (slave_ >= 0)
        ::close(slave_);
}

void ChildProcess::write(std::string const& bytes) {
    // An ASSERT here returns from write() only; the test goes on.
    ASSERT_GE(input_, 0) << "standard input is closed";
    // A child that has ended fails the test here instead of ending it. The
    // child starts with the default action all the same.
    static bool const pipeErrorsOnly = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeErrorsOnly;
    std::size_t done = 0;
    // Loops because a write may take only part of the bytes.
    while (done < bytes.size()) {
        ssize_t const n = ::write(input_, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += std::size_t(n);
    }
}

void ChildProcess::signal(int number) {
    // Only while running, so a reaped pid, which may already belong to another process, is never
    // signalled.
    if (running())
        ::kill(pid_, number);
}

// Exit status as given. A signal gives 128 plus its number: SIGTERM (15) yields 143.
void ChildProcess::reap_(int raw) {
    if (WIFEXITED(raw)) {
        status_ = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        signal_ = WTERMSIG(raw);
        status_ = 128 + signal_;
    } else {
        status_ = 255;
    }
}

bool ChildProcess::running() {
    // A non-negative status means the child was already reaped; a second waitpid would fail.
    if (status_ >= 0)
        return false;
    int raw = 0;
    pid_t const done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
        reap_(raw);
        return false;
    }
    // waitpid returns 0 while the child runs. An error (-1) counts as not running.
    return done == 0;
}

Finished ChildProcess::wait(std::chrono::milliseconds bound) {
    // On timeout the failure is non-fatal. The child is killed, and a blocking waitpid, retried on
    // EINTR, reaps it.
    if (!eventually([this] { return !running(); }, bound)) {
        ADD_FAILURE() << "the program did not end";
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        reap_(raw);
    }
    return {status_, signal_, out(), err()};
}

std::string ChildProcess::out() const {
    return readAll(outFile_);
}

std::string ChildProcess::err() const {
    return readAll(errFile_);
}

} // namespace testkit
