#include <app/openStandardDescriptors.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, which is fd: the ones below are open by now.
        int const opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}
