/*
 * Starts the built program through testkit::ChildProcess: childSetup builds the argument list, the
 * variable to unset and the output files, and Program then forwards wait with a fixed 60 s bound.
 */
#include <coretest/Program.h>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace coretest {
namespace {

int counter = 0;

testkit::ChildProcess::Setup childSetup(fs::path const& dir, std::vector<std::string> const& args) {
    // Has the same shape as the other tag, for example "4242-1" for the first Program in process
    // 4242.
    std::string const tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    testkit::ChildProcess::Setup setup;
    setup.argv.push_back(programPath());
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    // The variable is removed from the child's environment under every name form, not only by
    // prefix.
    setup.unset = {"SUPERVISOR_ENABLED"};
    // Both streams go to files so that wait() can return them in Finished.
    setup.out = setup.err = testkit::ChildProcess::Output::File;
    setup.outFile = (dir / ("program-" + tag + ".out")).string();
    setup.errFile = (dir / ("program-" + tag + ".err")).string();
    return setup;
}

} // namespace

std::string programPath() {
    return CORVANE_PROGRAM;
}

// childSetup runs in the initializer list, so child_ is built from a complete Setup.
Program::Program(fs::path const& dir, std::vector<std::string> const& args) : child_(childSetup(dir, args)) {}

Finished Program::wait() {
    return child_.wait(std::chrono::seconds(60));
}

Finished run(fs::path const& dir, std::vector<std::string> const& args) {
    Program program(dir, args);
    return program.wait();
}

} // namespace coretest
