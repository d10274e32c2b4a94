#include <programtest/FrontisProcess.h>

#include <testkit/Eventually.h>

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace programtest {
namespace {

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

testkit::ChildProcess::Setup childSetup(FrontisProcess::Setup const& setup) {
    if (setup.root.empty() || setup.root == "/")
        throw std::runtime_error("the program runs under a temporary root only");
    testkit::ChildProcess::Setup child;
    child.argv.push_back(programPath());
    child.argv.insert(child.argv.end(), setup.args.begin(), setup.args.end());
    // LD_PRELOAD is the program's own, or none.
    child.unset = {"SUPERVISOR_ENABLED", "LD_PRELOAD"};
    child.environment.push_back("FRONTIS_ROOT=" + setup.root.string());
    for (std::string entry : {preloadEntry(), sanitizerOptionsEntry()}) {
        if (!entry.empty())
            child.environment.push_back(entry);
    }
    child.workDir = setup.workDir;
    child.input = setup.input;
    child.out = setup.out;
    child.err = setup.err;
    child.outFile = setup.workDir / "frontis.out";
    child.errFile = setup.workDir / "frontis.err";
    return child;
}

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

FrontisProcess::FrontisProcess(Setup const& setup) : child_(childSetup(setup)) {}

bool FrontisProcess::waitForErr(std::string const& part, int times, std::chrono::milliseconds bound,
                                std::chrono::microseconds every) {
    bool found = false;
    testkit::eventually(
        [&] {
            bool const alive = running();
            found = count(err(), part) >= times;
            return found || !alive;
        },
        bound, every);
    return found;
}

} // namespace programtest
