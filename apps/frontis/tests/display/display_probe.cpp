// Runs the DRM display code in a process of its own, against the stand-in
// libdrm, libgbm and EGL libraries that LD_LIBRARY_PATH finds, under the
// temporary root DISPLAY_PROBE_ROOT: the bindings and the virtual terminal are
// process-wide. Terminal requests never reach the system: they are recorded
// here. Each argument is one step:
//   bind-drm, bind-gbm   bindLibDrm() / bindLibGbm() and how many entry points are set
//   setup                a new DrmDevice and its set-up
//   surface, scanout, release, destroy   the DrmDevice's operations and its end
//   egl                  loadGlLibraries(), a new GlContextEgl and init(1024, 100)
//   present, egl-destroy the context's present and its end
//   fail=<calls>         the stand-in libdrm and libgbm fail these calls from now on
//   usr1, usr2           raise the terminal's acquire or release signal
//   fds                  how many descriptors are open on the card and on the terminal
//   tty                  whether the terminal is this process's controlling terminal
//   signals              how the terminal signals are handled
// Every line goes to standard output, unbuffered, in the order of the calls;
// paths are shown below the root.
#include <display/DrmDevice.h>
#include <display/DrmEntryPointList.inc>
#include <display/DrmLoader.h>
#include <display/GlContextEgl.h>
#include <display/VirtualTerminal.h>
#include <gl/GlLoader.h>

#include <zarn/logger/logger>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string root;

// The file behind fd, below the root where it lies there.
std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[512];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return "(bad fd)";
    target[n] = '\0';
    std::string path(target);
    if (path.compare(0, root.size(), root) == 0)
        return path.substr(root.size());
    if (path.compare(0, 9, "/dev/pts/") == 0)
        return "(pty)";
    return "(outside the root: " + path + ")";
}

// Called from the terminal signal handler too; the probe raises its signals
// itself, so they never interrupt another output call.
void say(char const* text) {
    ssize_t ignored = ::write(1, text, std::strlen(text));
    (void)ignored;
}

int recordIoctl(int fd, unsigned long request, unsigned long argument) {
    char line[256];
    std::string const path = pathOf(fd);
    switch (request) {
    case VT_OPENQRY: {
        char const* vt = std::getenv("DISPLAY_PROBE_VT");
        if (vt != nullptr && std::strcmp(vt, "busy") == 0) {
            std::snprintf(line, sizeof line, "vt: %s VT_OPENQRY -> EBUSY\n", path.c_str());
            say(line);
            errno = EBUSY;
            return -1;
        }
        int const number = vt != nullptr ? std::atoi(vt) : 7;
        *reinterpret_cast<int*>(argument) = number;
        std::snprintf(line, sizeof line, "vt: %s VT_OPENQRY -> %d\n", path.c_str(), number);
        break;
    }
    case KDSETMODE:
        std::snprintf(line, sizeof line, "vt: %s KDSETMODE %s\n", path.c_str(),
                      argument == KD_GRAPHICS ? "graphics" : "text");
        break;
    case VT_SETMODE: {
        auto const* mode = reinterpret_cast<vt_mode const*>(argument);
        std::snprintf(line, sizeof line, "vt: %s VT_SETMODE %s waitv %d relsig %d acqsig %d frsig %d\n",
                      path.c_str(), mode->mode == VT_PROCESS ? "process" : "auto", mode->waitv, mode->relsig,
                      mode->acqsig, mode->frsig);
        break;
    }
    case VT_ACTIVATE:
        std::snprintf(line, sizeof line, "vt: %s VT_ACTIVATE %lu\n", path.c_str(), argument);
        break;
    case VT_RELDISP:
        std::snprintf(line, sizeof line, "vt: %s VT_RELDISP %lu\n", path.c_str(), argument);
        say(line);
        // A failing request must not leak its errno out of the handler.
        errno = EIO;
        return -1;
    default:
        std::snprintf(line, sizeof line, "vt: %s request %#lx\n", path.c_str(), request);
        break;
    }
    say(line);
    return 0;
}

void setFailing(char const* calls) {
    for (auto [library, setter] : {std::pair{"libdrm.so.2", "stub_drm_set_failing"},
                                   std::pair{"libgbm.so.1", "stub_gbm_set_failing"}}) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        auto* set = handle ? reinterpret_cast<void (*)(char const*)>(dlsym(handle, setter)) : nullptr;
        if (set != nullptr)
            set(calls);
    }
}

void countFds() {
    int card = 0, tty = 0;
    DIR* dir = opendir("/proc/self/fd");
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string const path = pathOf(std::atoi(entry->d_name));
        card += path == "/dev/dri/card0";
        tty += path.compare(0, 8, "/dev/tty") == 0 || path == "(pty)";
    }
    closedir(dir);
    std::printf("fds: card %d terminal %d\n", card, tty);
}

// The descriptor of the terminal (the only pty this process has open).
int terminalFd() {
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0 && pathOf(fd) == "(pty)")
            return fd;
    return -1;
}

void reportTty() {
    int const fd = terminalFd();
    if (fd < 0) {
        std::printf("tty: none open\n");
        return;
    }
    pid_t session = 0;
    // Answers only for the caller's controlling terminal.
    bool const controlling = ioctl(fd, TIOCGSID, &session) == 0;
    std::printf("tty: close-on-exec %d controlling %d\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0,
                controlling);
}

void reportSignals() {
    for (int s : {SIGUSR1, SIGUSR2}) {
        struct sigaction action {};
        sigaction(s, nullptr, &action);
        std::printf("signal %d: handler %s restart %d\n", s,
                    action.sa_handler == &vtSignalHandler ? "vtSignalHandler" : "other",
                    (action.sa_flags & SA_RESTART) != 0);
    }
}

template <class F> void step(char const* name, F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        std::printf("%s: %s\n", name, e.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    char const* rootEnv = std::getenv("DISPLAY_PROBE_ROOT");
    if (rootEnv == nullptr || *rootEnv == '\0') {
        std::fprintf(stderr, "DISPLAY_PROBE_ROOT is not set\n");
        return 2;
    }
    root = rootEnv;
    // Without a controlling terminal, as the program may well be started.
    setsid();
    setTerminalIoctl(&recordIoctl);
    unsetenv("SUPERVISOR_ENABLED");
    Logger::threshold_ = 5;

    SystemRoot const systemRoot{std::filesystem::path(root)};
    std::unique_ptr<DrmDevice> device;
    std::unique_ptr<GlContextEgl> context;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        if (a == "bind-drm" || a == "bind-gbm") {
            step(a.c_str(), [&] {
                a == "bind-drm" ? bindLibDrm() : bindLibGbm();
                std::printf("%s: ok\n", a.c_str());
            });
            int bound = 0;
#define DRM_PROBE_COUNT(name) bound += drm_entry::name != nullptr;
            if (a == "bind-drm") {
                DRM_LOADER_LIBDRM_ENTRY_POINTS(DRM_PROBE_COUNT)
            } else {
                DRM_LOADER_LIBGBM_ENTRY_POINTS(DRM_PROBE_COUNT)
            }
            std::printf("%s bound: %d\n", a == "bind-drm" ? "libdrm" : "libgbm", bound);
        } else if (a == "setup") {
            device = std::make_unique<DrmDevice>(systemRoot);
            step("setup", [&] {
                device->setup();
                std::printf("setup: ok %dx%d\n", device->modeWidth(), device->modeHeight());
            });
        } else if (a == "surface") {
            step("surface", [&] { std::printf("surface: %s\n", device->createSurface() ? "ok" : "null"); });
        } else if (a == "scanout") {
            step("scanout", [&] {
                device->scanout();
                std::printf("scanout: ok\n");
            });
        } else if (a == "release") {
            device->releaseScanout();
        } else if (a == "destroy") {
            device.reset();
            std::printf("destroyed\n");
        } else if (a == "egl") {
            step("egl", [&] {
                loadGlLibraries();
                context = std::make_unique<GlContextEgl>(systemRoot);
                std::int32_t width = 1024, height = 100;
                context->init(width, height);
                std::printf("init: ok %dx%d\n", width, height);
            });
        } else if (a == "present") {
            step("present", [&] {
                context->present();
                std::printf("present: ok\n");
            });
        } else if (a == "egl-destroy") {
            context.reset();
            std::printf("destroyed\n");
        } else if (a.compare(0, 5, "fail=") == 0) {
            setFailing(a.c_str() + 5);
        } else if (a == "usr1" || a == "usr2") {
            int const savedErrno = errno = EDOM;
            std::raise(a == "usr1" ? SIGUSR1 : SIGUSR2);
            std::printf("%s: active %d errno %s\n", a.c_str(), terminalActive(),
                        errno == savedErrno ? "kept" : "changed");
        } else if (a == "fds") {
            countFds();
        } else if (a == "tty") {
            reportTty();
        } else if (a == "signals") {
            reportSignals();
        } else {
            std::fprintf(stderr, "unknown step %s\n", a.c_str());
            return 2;
        }
    }
    return 0;
}
