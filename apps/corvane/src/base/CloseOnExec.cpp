/*
 * Marks descriptors close-on-exec with one close_range call, and when that call fails it checks
 * each number from `first` up to the soft descriptor limit instead.
 */
#include <base/CloseOnExec.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

void markCloseOnExecFrom(int first) noexcept {
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: every possible descriptor, one by one.
    rlimit limit{};
    int last = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        last = limit.rlim_cur > INT_MAX ? INT_MAX : static_cast<int>(limit.rlim_cur) - 1;
    for (int fd = first; fd <= last; ++fd) {
        int const flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}
