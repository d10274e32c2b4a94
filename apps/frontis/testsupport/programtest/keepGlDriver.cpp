// Preloaded into the program under test when the tests run under
// AddressSanitizer. Mesa unloads its GL driver when the program terminates its
// EGL display; LeakSanitizer's report at exit then cannot name the driver's
// allocations (the modules cmake/lsan.supp lists) and counts them as leaks.
// Closing a driver module is skipped here; every other module closes.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static Close const next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        (std::strstr(map->l_name, "/dri/") != nullptr || std::strstr(map->l_name, "libgallium") != nullptr))
        return 0;
    return next(handle);
}
