/*
 * Turns a test's Setup into a child-process setup and starts the built program with it. A test can
 * then poll the program's standard error for expected text.
 */
#include <programtest/FrontisProcess.h>

#include <gldrivertest/GlDriver.h>
#include <testkit/Eventually.h>

#include <stdexcept>
#include <utility>

namespace programtest {
namespace {

testkit::ChildProcess::Setup childSetup(FrontisProcess::Setup const& setup) {
    // An empty root or "/" would point the program's system paths at the real ones, so both are
    // refused.
    if (setup.root.empty() || setup.root == "/")
        throw std::runtime_error("the program runs under a temporary root only");
    testkit::ChildProcess::Setup child;
    child.argv.push_back(programPath());
    child.argv.insert(child.argv.end(), setup.args.begin(), setup.args.end());
    // LD_PRELOAD is the program's own, or none.
    child.unset = {"SUPERVISOR_ENABLED", "LD_PRELOAD"};
    child.environment.push_back("FRONTIS_ROOT=" + setup.root.string());
    for (std::string& entry : gldrivertest::childEnvironment())
        child.environment.push_back(std::move(entry));
    child.workDir = setup.workDir;
    child.input = setup.input;
    child.out = setup.out;
    child.err = setup.err;
    // The output files always land in workDir, as frontis.out and frontis.err.
    child.outFile = setup.workDir / "frontis.out";
    child.errFile = setup.workDir / "frontis.err";
    return child;
}

} // namespace

std::string programPath() {
    return FRONTIS_PROGRAM;
}

FrontisProcess::FrontisProcess(Setup const& setup) : child_(childSetup(setup)) {}

bool FrontisProcess::waitForErr(std::string const& part, int times, std::chrono::milliseconds bound,
                                std::chrono::microseconds every) {
    bool found = false;
    testkit::eventually(
        [&] {
            // Liveness is sampled before the read, so output written just before the program ended
            // is still counted in the last pass.
            bool const alive = running();
            found = count(err(), part) >= times;
            return found || !alive;
        },
        bound, every);
    return found;
}

} // namespace programtest
