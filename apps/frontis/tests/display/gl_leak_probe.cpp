// Makes and terminates the program's EGL display, then leaks 48 bytes of its
// own and exits: under LeakSanitizer exactly that leak must be reported.
// argv[1]: a temporary directory to use as the system root.
#include <display/GlContextEgl.h>
#include <gl/GlLoader.h>

#include <gldrivertest/GlDriver.h>

#include <cstdint>
#include <cstdio>

namespace {

char* volatile sink = nullptr;

void leakOfOurOwn() {
    sink = new char[48];
    sink = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gl_leak_probe ROOT\n");
        return 2;
    }
    loadGlLibraries();
    {
        GlContextEgl context{SystemRoot(argv[1])};
        std::int32_t width = 4, height = 4;
        context.init(width, height);
    }
    std::printf("driver mapped after terminate: %s\n", gldrivertest::driverMapped() ? "yes" : "no");
    std::fflush(stdout); // LeakSanitizer ends the process before stdio is flushed
    leakOfOurOwn();
    return 0;
}
