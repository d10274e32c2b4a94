#include <diagnostics/crashHandler.h>

#include <fpga/UniqueFd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <zarn/logger/logger>

namespace {

using FramePtr = boost::stacktrace::frame::native_frame_ptr_t;

// Written by installCrashHandler before the handler is installed, only read
// afterwards.
struct CrashState {
    char const* dumpPath = nullptr;
    bool printStack = false;
    bool coreDumpsEnabled = false;
};
CrashState state;

constexpr int kCrashSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS};
constexpr unsigned kCoreDumpWaitSeconds = 10;

// The handler's stack when the thread's own has overflowed.
alignas(16) char alternateStack[64 * 1024];

// --- Async-signal-safe helpers: no allocation, no stdio, no locks.

void writeAll(int fd, void const* data, std::size_t size) {
    auto const* bytes = static_cast<char const*>(data);
    while (size > 0) {
        ssize_t const n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= std::size_t(n);
    }
}

// Appends the digits of value in the given base at out; returns the new end.
char* appendNumber(char* out, std::uint64_t value, unsigned base, int minDigits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    while (n < minDigits)
        digits[n++] = base == 10 ? ' ' : '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* appendText(char* out, char const* text) {
    while (*text)
        *out++ = *text++;
    return out;
}

void writeDump(char const* path, FramePtr const* frames, std::size_t count) {
    std::uint64_t words[kCrashDumpMaxFrames + 1];
    for (std::size_t i = 0; i < count; ++i)
        words[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
    words[count] = 0;
    // Whatever is at the path, a planted link included, goes first; O_EXCL
    // and O_NOFOLLOW then refuse anything put back there in between.
    ::unlink(path);
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, words, (count + 1) * sizeof words[0]);
    ::close(fd);
}

void writeSignalLine(int signal) {
    char line[64];
    char* end = appendText(line, "!!! Signal ");
    end = appendNumber(end, std::uint64_t(signal), 10, 1);
    end = appendText(end, " !!!!\n");
    writeAll(STDOUT_FILENO, line, std::size_t(end - line));
}

// " 3# 0x00007F0123456789", one line per frame, as the report at the next
// start prints them.
void writeFrames(FramePtr const* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char line[64];
        char* end = appendNumber(line, i, 10, 2);
        end = appendText(end, "# 0x");
        end = appendNumber(end, reinterpret_cast<std::uintptr_t>(frames[i]), 16, 16);
        *end++ = '\n';
        writeAll(STDOUT_FILENO, line, std::size_t(end - line));
    }
}

void sleepSeconds(unsigned seconds) {
    timespec left{time_t(seconds), 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// --- Start-up

void ignoreDump(std::string const& path, std::string const& reason) {
    BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Ignoring crash dump '" << path << "': " << reason;
}

void reportPreviousCrash(std::string const& path) {
    // O_NONBLOCK: a FIFO planted there must not hold up the start.
    UniqueFd fd = UniqueFd::tryOpen(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        if (errno == ELOOP)
            ignoreDump(path, "it is a symbolic link");
        else if (errno != ENOENT)
            ignoreDump(path, std::strerror(errno));
        return;
    }
    struct stat status {};
    std::string problem;
    if (::fstat(fd.get(), &status) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "not a regular file";
    else if (status.st_uid != ::geteuid())
        problem = "owned by user " + std::to_string(status.st_uid);
    else if (std::uint64_t(status.st_size) > kCrashDumpMaxBytes)
        problem = std::to_string(status.st_size) + " bytes, more than a dump's " +
                  std::to_string(kCrashDumpMaxBytes);
    if (!problem.empty()) {
        ignoreDump(path, problem);
        return;
    }

    // A failed rename only means the same dump is reported again next time.
    std::rename(path.c_str(), (path + ".last").c_str());
    std::cout << "!!!! Previous run crashed !!!!\n";

    // No more than a dump's size is read, even if the file grows meanwhile.
    std::uint64_t words[kCrashDumpMaxFrames + 1];
    std::size_t bytes = 0;
    while (bytes < sizeof words) {
        ssize_t const n = ::read(fd.get(), reinterpret_cast<char*>(words) + bytes, sizeof words - bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes += std::size_t(n);
    }
    std::vector<FramePtr> frames;
    for (std::size_t i = 0; i < bytes / sizeof words[0] && words[i] != 0; ++i)
        frames.push_back(reinterpret_cast<FramePtr>(std::uintptr_t(words[i])));
    // from_dump wants the end word too: it reads nothing from 8 bytes or less.
    frames.push_back(nullptr);
    std::cout << boost::stacktrace::stacktrace::from_dump(frames.data(), frames.size() * sizeof frames[0]);
    std::cout << std::string(30, '!') << '\n' << std::flush;
}

bool enableCoreDumps(bool printStack) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0)
        return false;
    if (limit.rlim_cur != 0)
        return true;
    if (!printStack || limit.rlim_max == 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_CORE, &limit) == 0;
}

void useAlternateStack() {
    // One already in place belongs to someone else (a sanitizer runtime):
    // replacing it could have our stack freed as theirs.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
}

} // namespace

void installCrashHandler(char const* dumpPath, bool printStack) {
    state.printStack = printStack;
    state.dumpPath = dumpPath;
    if (dumpPath != nullptr)
        reportPreviousCrash(dumpPath);
    state.coreDumpsEnabled = enableCoreDumps(printStack);

    // The unwinder sets up its tables on first use; that must not happen in
    // the handler.
    FramePtr frames[kCrashDumpMaxFrames + 1];
    boost::stacktrace::safe_dump_to(frames, sizeof frames);

    useAlternateStack();
    struct sigaction action {};
    action.sa_handler = crashSignalHandler;
    // A fault inside the handler then ends the process by its default action
    // instead of entering the handler again.
    sigemptyset(&action.sa_mask);
    for (int signal : kCrashSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signal : kCrashSignals)
        ::sigaction(signal, &action, nullptr);
}

void crashSignalHandler(int signal) {
    // SA_RESETHAND has put the default action back already. The frames come
    // from libgcc's unwinder, which allocates nothing once set up (see
    // installCrashHandler); its one lock is the loader's, through
    // dl_iterate_phdr.
    FramePtr frames[kCrashDumpMaxFrames + 1];
    std::size_t count = 0;
    if (state.dumpPath != nullptr || state.printStack)
        count = boost::stacktrace::safe_dump_to(frames, sizeof frames) - 1;
    if (state.dumpPath != nullptr)
        writeDump(state.dumpPath, frames, count);
    // Blocked while the handler runs, the raised signal stays pending; the
    // exit below ends the process before it is taken.
    if (state.coreDumpsEnabled)
        ::raise(signal);
    writeSignalLine(signal);
    if (state.printStack)
        writeFrames(frames, count);
    if (state.coreDumpsEnabled)
        sleepSeconds(kCoreDumpWaitSeconds);
    std::_Exit(-signal);
}
