// Mesa unloads its GL driver when the last EGL display is terminated, and the
// tests here create and terminate the program's context again and again. The
// few allocations the driver never frees (cmake/lsan.supp names its modules)
// would then come from code LeakSanitizer can no longer name. This keeps the
// driver loaded for the life of the test process.
#include <display/GlContextEgl.h>

#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <dlfcn.h>
#include <link.h>

namespace {

int pinDriver(dl_phdr_info* info, std::size_t, void*) {
    std::string const name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // One more reference, never dropped.
    if (name.find("/dri/") != std::string::npos || name.find("libgallium") != std::string::npos)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    return 0;
}

class MesaDriverPin : public ::testing::Environment {
public:
    void SetUp() override {
        loadGlLibraries();
        fpgatest::FakeSystemTree tree;
        GlContextEgl context(tree.root());
        std::int32_t width = 1, height = 1;
        context.init(width, height);
        dl_iterate_phdr(&pinDriver, nullptr);
    }
};

::testing::Environment* const pin = ::testing::AddGlobalTestEnvironment(new MesaDriverPin);

} // namespace
