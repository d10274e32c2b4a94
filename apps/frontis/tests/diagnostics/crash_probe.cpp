// One crash for the crash-handler tests, in a process of its own:
//
//   crash_probe [--dump PATH] [--debug] [--no-core] ACTION
//
// installs the crash handler (with PATH, or none) and then does ACTION:
//   report        nothing more; exits with status 0
//   limits        prints "core <soft> <hard>" and exits with status 0
//   raise:N       raises signal N
//   segv          writes to a page that allows no access
//   thread-segv   the same on a second thread
//   bus           reads a mapped page beyond the end of its (empty) file
//   overflow      recurses until the stack runs out
//   abort         calls std::abort
//
// The soft core-dump limit is set to 0 first (with --no-core the hard one
// too), so that a child neither waits for a core nor leaves one.

#include <diagnostics/crashHandler.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile bool keepRecursing = true;

__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[512];
    pad[0] = char(depth);
    if (!keepRecursing)
        return 0;
    return recurse(depth + 1) + pad[0];
}

void writeToForbiddenPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::exit(2);
    *static_cast<int volatile*>(page) = 1;
}

void readBeyondFileEnd() {
    int const fd = ::memfd_create("crash_probe", 0);
    void* page = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        std::exit(2);
    std::printf("%d\n", *static_cast<int volatile*>(page));
}

} // namespace

int main(int argc, char** argv) {
    char const* dump = nullptr;
    bool debug = false;
    bool noCore = false;
    std::string action;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (arg == "--debug")
            debug = true;
        else if (arg == "--no-core")
            noCore = true;
        else
            action = arg;
    }

    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    if (noCore)
        core.rlim_max = 0;
    if (::setrlimit(RLIMIT_CORE, &core) != 0)
        return 2;

    installCrashHandler(dump, debug);
    std::cout << std::flush;

    if (action == "report")
        return 0;
    if (action == "limits") {
        ::getrlimit(RLIMIT_CORE, &core);
        std::cout << "core " << core.rlim_cur << " " << core.rlim_max << std::endl;
        return 0;
    }
    if (action.rfind("raise:", 0) == 0)
        std::raise(std::atoi(action.c_str() + 6));
    else if (action == "segv")
        writeToForbiddenPage();
    else if (action == "thread-segv")
        std::thread(writeToForbiddenPage).join();
    else if (action == "bus")
        readBeyondFileEnd();
    else if (action == "overflow") {
        // However large the limit this runs with, the stack ends at 8 MiB.
        rlimit stack{};
        ::getrlimit(RLIMIT_STACK, &stack);
        if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > 8u << 20) {
            stack.rlim_cur = 8u << 20;
            ::setrlimit(RLIMIT_STACK, &stack);
        }
        recurse(0);
    } else if (action == "abort")
        std::abort();
    std::cerr << "crash_probe: no crash for '" << action << "'\n";
    return 3;
}
