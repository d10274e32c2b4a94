#include <gldrivertest/GlDriver.h>

#include <link.h>

#include <cstdlib>
#include <cstring>

// Mesa's LLVM keeps thread_local data in a library loaded at run time. GCC
// 12's sanitizer runtime takes such a block for one of glibc's own when malloc
// happens to place it 16 bytes past a page boundary, records a nonsense range
// for it, and LeakSanitizer's scan at exit then crashes on that range. No data
// of the tests lives in such blocks, so processes that load the driver do not
// track them.
extern "C" char const* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace gldrivertest {

bool driverMapped() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (isDriverModule(info->dlpi_name))
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

std::vector<std::string> childEnvironment() {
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
    char const* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    return {"LD_PRELOAD=" + runtime + " " + KEEP_GL_DRIVER,
            "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "intercept_tls_get_addr=0"};
#else
    return {};
#endif
}

} // namespace gldrivertest
