#include <display/VirtualTerminal.h>

#include <zarn/logger/logger>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int systemIoctl(int fd, unsigned long request, unsigned long argument) {
    return ::ioctl(fd, request, argument);
}

// Atomics, because the signal handler reads them on whatever thread the
// signal lands; lock-free, so reading them there is safe.
std::atomic<TerminalIoctl> terminalIoctl{&systemIoctl};
std::atomic<int> terminalFd{-1};
std::atomic<bool> active{true};

static_assert(std::atomic<TerminalIoctl>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the terminal signal handler needs lock-free atomics");

int request(int fd, unsigned long request, unsigned long argument) {
    return terminalIoctl.load()(fd, request, argument);
}

int firstFreeTerminal(SystemRoot const& root) {
    int const console = ::open(root.path("/dev/console").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (console < 0)
        return -1;
    int number = -1;
    if (request(console, VT_OPENQRY, reinterpret_cast<unsigned long>(&number)) < 0)
        number = -1;
    int const error = errno;
    ::close(console);
    errno = error;
    return number;
}

} // namespace

void setTerminalIoctl(TerminalIoctl ioctl) {
    terminalIoctl.store(ioctl != nullptr ? ioctl : &systemIoctl);
}

void openFreeVt(SystemRoot const& root) {
    int const number = firstFreeTerminal(root);
    if (number < 0) {
        std::perror("Failed to find a free tty");
        return;
    }
    std::string const path = root.path("/dev/tty" + std::to_string(number));
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "Using " << path;

    int fd = terminalFd.load();
    if (fd < 0) {
        // O_NOCTTY: a program started without a terminal must not acquire
        // this one as its controlling terminal (and its hang-up signals).
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::perror("Failed to open tty");
            return;
        }
        terminalFd.store(fd);
    }

    if (request(fd, KDSETMODE, KD_GRAPHICS) < 0)
        std::perror("KDSETMODE");

    vt_mode mode{};
    mode.mode = VT_PROCESS;
    mode.waitv = 0;
    mode.relsig = SIGUSR2;
    mode.acqsig = SIGUSR1;
    mode.frsig = 0;
    if (request(fd, VT_SETMODE, reinterpret_cast<unsigned long>(&mode)) < 0)
        std::perror("VT_SETMODE");

    struct sigaction action {};
    action.sa_handler = &vtSignalHandler;
    sigemptyset(&action.sa_mask);
    // A switch must not make the main thread's blocking calls fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);

    if (request(fd, VT_ACTIVATE, static_cast<unsigned long>(number)) < 0)
        std::perror("VT_ACTIVATE");
}

void vtSignalHandler(int signal) {
    int const savedErrno = errno;
    active.store(signal == SIGUSR1);
    int const fd = terminalFd.load();
    // VT_ACKACQ acknowledges an acquisition; for a release the kernel takes
    // any non-zero value as consent, so switching away is always allowed.
    if (fd >= 0)
        request(fd, VT_RELDISP, VT_ACKACQ);
    errno = savedErrno;
}

bool terminalActive() {
    return active.load();
}
