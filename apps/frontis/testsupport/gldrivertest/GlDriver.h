// Mesa's GL driver in test and benchmark processes.
//
// Mesa unloads its driver when a process terminates its last EGL display.
// The driver keeps a few allocations for the life of the process (on some
// processors more than on others); once its module is gone, LeakSanitizer
// can no longer name them, so cmake/lsan.supp cannot match and they count as
// leaks. Every executable that loads the driver links
// frontis_gl_driver_testsupport, whose dlclose skips the close of a driver
// module, so the driver stays mapped until exit (every other module closes as
// usual). Under AddressSanitizer a program such a process starts gets the same
// dlclose preloaded (childEnvironment), and the executable itself runs with
// intercept_tls_get_addr=0 (see GlDriver.cpp).
#pragma once

#include <string>
#include <vector>

namespace gldrivertest {

// Closes of a driver module skipped so far in this process.
int skippedCloses();

// Whether a module's path is one of the GL driver's: under a "/dri/" folder,
// or Mesa's libgallium.
bool isDriverModule(char const* path);

// Whether a module of the GL driver is mapped in this process.
bool driverMapped();

// Environment entries for a child program that loads the driver: under
// AddressSanitizer "LD_PRELOAD=" with the sanitizer's runtime (which must come
// first) and this dlclose, and the inherited "ASAN_OPTIONS=" with
// intercept_tls_get_addr=0 added; none otherwise. They replace the child's
// inherited entries of those names.
std::vector<std::string> childEnvironment();

} // namespace gldrivertest
