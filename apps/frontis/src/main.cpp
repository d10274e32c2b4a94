// frontis, the front-panel program: command line, start-up, the frame loop on
// the main thread (the GL thread, and the only one that touches the FPGA) and
// the orderly shut-down.
//
// Every system path (the FPGA's sysfs entries and devices, the DRM card, the
// consoles, the crash dump) lies under the root named by FRONTIS_ROOT, "/"
// when that is unset or empty.
#include <app/CommandLineOptions.h>
#include <app/FrontisProgram.h>
#include <app/QuitSignals.h>
#include <app/openStandardDescriptors.h>
#include <app/parseCommandLine.h>
#include <fpga/SystemRoot.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

constexpr char kDefaultLayout[] = "zephra.pages.xml";
// A GL error found at the start of a frame is reported at this file and a
// fixed line, which log readers know, wherever the frame loop's code stands.
constexpr int kFrameLoopReportLine = 199;

SystemRoot systemRootFromEnvironment() {
    char const* root = std::getenv("FRONTIS_ROOT");
    if (root == nullptr || *root == '\0')
        return SystemRoot();
    return SystemRoot(root);
}

int runProgram(int argc, char** argv) {
    CommandLineOptions options;
    options.layout = kDefaultLayout;
    if (int const status = parseCommandLine(options, argc, argv); status != 0)
        return status;
    FrontisProgram program(options, systemRootFromEnvironment(), {__FILE__, kFrameLoopReportLine});
    if (!program.startUp())
        return 1;
    program.runFrameLoop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    // A reader that goes away (`frontis --debug | head`) makes later writes to
    // its stream fail, which the program shrugs off, instead of ending it.
    std::signal(SIGPIPE, SIG_IGN);
    // Until the watch is armed, a quit signal waits: the terminal is made raw
    // before that, and only the normal shut-down restores it.
    QuitSignals::blockUntilWatched();
    try {
        return runProgram(argc, argv);
    } catch (std::exception const& e) {
        // Everything runProgram made is released by now.
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
