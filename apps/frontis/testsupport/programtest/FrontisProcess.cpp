#include <programtest/FrontisProcess.h>

#include <fcntl.h>
#include <link.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

namespace programtest {
namespace {

constexpr auto kEndBound = std::chrono::seconds(90);

std::string readAll(fs::path const& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int decode(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

bool startsWith(char const* entry, char const* prefix) {
    return std::strncmp(entry, prefix, std::strlen(prefix)) == 0;
}

// Under AddressSanitizer: "LD_PRELOAD=" with the sanitizer's runtime (which
// must come first) and the library that keeps Mesa's driver loaded, else "".
std::string preloadEntry() {
#if defined(__SANITIZE_ADDRESS__)
    std::string runtime;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            char const* name = info->dlpi_name ? info->dlpi_name : "";
            if (std::strstr(name, "libasan") != nullptr)
                *static_cast<std::string*>(found) = name;
            return 0;
        },
        &runtime);
    return "LD_PRELOAD=" + runtime + " " + KEEP_GL_DRIVER;
#else
    return "";
#endif
}

// Under AddressSanitizer: the inherited "ASAN_OPTIONS=" with
// intercept_tls_get_addr=0 added, else "". The program runs Mesa's LLVM,
// whose thread-local blocks the runtime can misread, and LeakSanitizer's
// scan at exit then crashes; the GL test programs set the same option.
std::string sanitizerOptionsEntry() {
#if defined(__SANITIZE_ADDRESS__)
    char const* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    return "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "intercept_tls_get_addr=0";
#else
    return "";
#endif
}

// Closes what the constructor made when it does not finish.
struct Spawning {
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

} // namespace

std::string programPath() {
    return FRONTIS_PROGRAM;
}

int count(std::string const& text, std::string const& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

FrontisProcess::FrontisProcess(Setup const& setup) {
    if (setup.root.empty() || setup.root == "/")
        throw std::runtime_error("the program runs under a temporary root only");
    outFile_ = setup.workDir / "frontis.out";
    errFile_ = setup.workDir / "frontis.err";

    std::vector<std::string> words{programPath()};
    words.insert(words.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string rootEntry = "FRONTIS_ROOT=" + setup.root.string();
    std::string preload = preloadEntry();
    std::string sanitizerOptions = sanitizerOptionsEntry();
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        if (!startsWith(*entry, "SUPERVISOR_ENABLED=") && !startsWith(*entry, "FRONTIS_ROOT=") &&
            !startsWith(*entry, "LD_PRELOAD=") &&
            (sanitizerOptions.empty() || !startsWith(*entry, "ASAN_OPTIONS=")))
            envp.push_back(*entry);
    }
    envp.push_back(rootEntry.data());
    if (!preload.empty())
        envp.push_back(preload.data());
    if (!sanitizerOptions.empty())
        envp.push_back(sanitizerOptions.data());
    envp.push_back(nullptr);

    Spawning spawning;
    posix_spawn_file_actions_init(&spawning.actions);
    posix_spawnattr_init(&spawning.attributes);
    switch (setup.input) {
    case Input::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        spawning.childEnds.push_back(fds[0]);
        input_ = fds[1];
        posix_spawn_file_actions_adddup2(&spawning.actions, fds[0], 0);
        break;
    }
    case Input::Terminal:
        if (::openpty(&input_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        ::fcntl(input_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&spawning.actions, slave_, 0);
        break;
    case Input::Closed:
        posix_spawn_file_actions_addclose(&spawning.actions, 0);
        break;
    }
    struct Stream {
        int fd;
        Output output;
        fs::path const* file;
    };
    for (auto const& [fd, output, file] :
         {Stream{1, setup.out, &outFile_}, Stream{2, setup.err, &errFile_}}) {
        if (output == Output::File) {
            posix_spawn_file_actions_addopen(&spawning.actions, fd, file->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            continue;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        // No reader from the start: the program's every write gets EPIPE.
        ::close(fds[0]);
        spawning.childEnds.push_back(fds[1]);
        posix_spawn_file_actions_adddup2(&spawning.actions, fds[1], fd);
    }
    posix_spawn_file_actions_addchdir_np(&spawning.actions, setup.workDir.c_str());
    // The child starts with default dispositions and nothing blocked.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&spawning.attributes, &all);
    posix_spawnattr_setsigmask(&spawning.attributes, &none);
    posix_spawnattr_setflags(&spawning.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int const error =
        ::posix_spawn(&pid_, argv[0], &spawning.actions, &spawning.attributes, argv.data(), envp.data());
    if (error != 0) {
        if (input_ >= 0)
            ::close(input_);
        if (slave_ >= 0)
            ::close(slave_);
        throw std::runtime_error("posix_spawn " + programPath() + ": " + std::strerror(error));
    }
}

FrontisProcess::~FrontisProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (input_ >= 0)
        ::close(input_);
    if (slave_ >= 0)
        ::close(slave_);
}

void FrontisProcess::keys(std::string const& bytes) {
    ASSERT_GE(input_, 0) << "standard input is closed";
    // A program that has ended fails the test here instead of ending it. The
    // program starts with the default action all the same.
    static bool const pipeErrorsOnly = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeErrorsOnly;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::write(input_, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += std::size_t(n);
    }
}

void FrontisProcess::signal(int number) {
    if (running())
        ::kill(pid_, number);
}

std::string FrontisProcess::out() const {
    return readAll(outFile_);
}

std::string FrontisProcess::err() const {
    return readAll(errFile_);
}

bool FrontisProcess::waitForErr(std::string const& part, int times, std::chrono::milliseconds bound,
                                std::chrono::microseconds every) {
    auto const end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        bool const alive = running();
        if (count(err(), part) >= times)
            return true;
        if (!alive || std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(every);
    }
}

bool FrontisProcess::running() {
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

Finished FrontisProcess::wait() {
    auto const end = std::chrono::steady_clock::now() + kEndBound;
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
        ADD_FAILURE() << "the program did not end";
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = decode(raw);
    }
    return {status_, out(), err()};
}

} // namespace programtest
