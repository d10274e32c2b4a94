/*
 * Checks the GL loader from outside, through a probe program whose path comes from
 * GL_LOADER_PROBE. Each run either points LD_LIBRARY_PATH at a folder of stub libraries under
 * GL_LOADER_STUBS or keeps the inherited one. The test compares the probe's whole output: the
 * result line, which libraries were loaded, and how many EGL and GL entry points were bound. A
 * child process keeps each library set out of the test process and away from the other cases.
 */
#include <gl/GlLoader.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the probe in a child process, with LD_LIBRARY_PATH at a stub folder
// when one is named, and returns what it printed.
std::string runProbe(std::string const& stubFolder) {
    char const* probe = std::getenv("GL_LOADER_PROBE");
    char const* stubs = std::getenv("GL_LOADER_STUBS");
    // Without the variables, the returned message cannot equal any expectation, so the tests fail
    // rather than pass silently.
    if (probe == nullptr || stubs == nullptr)
        return "GL_LOADER_PROBE and GL_LOADER_STUBS are not set";
    std::string command;
    if (!stubFolder.empty())
        command = "LD_LIBRARY_PATH='" + std::string(stubs) + "/" + stubFolder + "' ";
    // Stderr is merged into the pipe so that loader errors appear in the compared text.
    command += "'" + std::string(probe) + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    int status = pclose(pipe);
    // A nonzero exit status is appended, so a crash changes the output even when the printed lines
    // match.
    if (status != 0)
        output += "exit status " + std::to_string(status) + "\n";
    return output;
}

TEST(GlLoader, LoadsMesaAndBindsEveryEntryPoint) {
    // An empty folder name keeps the inherited library path; the vendor library is absent there,
    // and the separate EGL and GL libraries bind 18 and 137 names.
    EXPECT_EQ(runProbe(""), "result: ok\n"
                            "libMali.so.8: absent\n"
                            "libEGL.so.1: loaded\n"
                            "libGL.so.1: loaded\n"
                            "egl bound: 18\n"
                            "gl bound: 137\n");
}

TEST(GlLoader, FailureCases) {
    struct {
        char const* folder;
        char const* expected;
    } const cases[] = {
        // The vendor library serves both APIs: a missing GL name fails without
        // falling back to the other libraries.
        {"mali", "result: Failed to bind glClear\n"
                 "libMali.so.8: loaded\n"
                 "libEGL.so.1: absent\n"
                 "libGL.so.1: absent\n"
                 "egl bound: 18\n"
                 "gl bound: 15\n"},
        {"no_egl", "result: Failed to dlopen libEGL.so.1\n"
                   "libMali.so.8: absent\n"
                   "libEGL.so.1: absent\n"
                   "libGL.so.1: absent\n"
                   "egl bound: 0\n"
                   "gl bound: 0\n"},
        {"egl_only", "result: Failed to dlopen libGL.so.1\n"
                     "libMali.so.8: absent\n"
                     "libEGL.so.1: loaded\n"
                     "libGL.so.1: absent\n"
                     "egl bound: 18\n"
                     "gl bound: 0\n"},
        // Never called by the program, but every entry point is required.
        {"no_release", "result: Failed to bind glReleaseShaderCompiler\n"
                       "libMali.so.8: absent\n"
                       "libEGL.so.1: loaded\n"
                       "libGL.so.1: loaded\n"
                       "egl bound: 18\n"
                       "gl bound: 89\n"},
    };
    // The gl bound count shows where binding stopped: 15 names before glClear with the vendor
    // library and 89 before glReleaseShaderCompiler.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(runProbe(c.folder), c.expected);
    }
}

} // namespace
