// Linked into the executables that load the GL driver and preloaded into the
// program they start; see GlDriver.h.
#include <gldrivertest/GlDriver.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> skipped{0};

} // namespace

namespace gldrivertest {

int skippedCloses() {
    return skipped.load();
}

bool isDriverModule(char const* path) {
    return path != nullptr &&
           (std::strstr(path, "/dri/") != nullptr || std::strstr(path, "libgallium") != nullptr);
}

} // namespace gldrivertest

extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static Close const next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        gldrivertest::isDriverModule(map->l_name)) {
        skipped.fetch_add(1);
        return 0;
    }
    return next(handle);
}
