/*
 * Tests that a probe program finds its resource folder from where its own executable really lies.
 * The fixture copies the probe, named by RESOURCE_ROOT_PROBE, into a temporary tree, adds
 * candidate folders and files around it, runs the copy through a shell pipe and compares the one
 * line it prints with the path expected under the tree. SetUp must run before install, since it
 * sets the probe and root paths that install uses.
 */
#include <text/resourceRoot.h>

#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A temporary install tree holding copies of the probe program, whose
// /proc/self/exe then lies in the tree.
class ResourceRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char const* probe = std::getenv("RESOURCE_ROOT_PROBE");
        ASSERT_NE(probe, nullptr) << "RESOURCE_ROOT_PROBE is not set";
        probe_ = probe;
        // Canonical, so that expected paths built from root_ match the probe's output even if the
        // temporary folder's path passes through a link, since the probe reports resolved paths.
        root_ = fs::canonical(folder_.path());
    }

    // Copies the probe to root/relative.
    fs::path install(std::string const& relative) {
        fs::path const target = root_ / relative;
        fs::create_directories(target.parent_path());
        // By default copy_file fails if the target already exists, which is why each case clears
        // its tree first.
        fs::copy_file(probe_, target);
        return target;
    }

    void makeDirectory(std::string const& relative) { fs::create_directories(root_ / relative); }
    void makeFile(std::string const& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }

    // Runs program and returns the one line it printed.
    static std::string run(fs::path const& program) {
        // Single quotes keep spaces in the temporary path intact for the shell, and stderr is
        // merged so that any error text ends up in the compared line.
        FILE* pipe = popen(("'" + program.string() + "' 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return "popen failed";
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        // A nonzero exit status is appended to the output, so the comparison fails and shows that
        // status.
        if (int const status = pclose(pipe); status != 0)
            output += "exit status " + std::to_string(status);
        // Only one trailing newline is dropped, so "/a/res\n" compares equal to "/a/res".
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    fs::path probe_;
    testkit::TemporaryDirectory folder_{"resource_root"};
    fs::path root_;
};

TEST_F(ResourceRoot, TakesTheFirstCandidateThatExists) {
    struct Case {
        char const* name;
        char const* program;
        std::vector<char const*> directories;
        std::vector<char const*> files;
        char const* expected;
    } const cases[] = {
        {"res.<name> wins, even as a plain file",
         "opt/x/bin/frontis",
         {"opt/x/bin/res", "opt/x/share"},
         {"opt/x/bin/res.frontis"},
         "opt/x/bin/res.frontis"},
        {"the extension is not part of the name",
         "opt/x/bin/frontis.bin",
         {"opt/x/bin/res.frontis"},
         {},
         "opt/x/bin/res.frontis"},
        {"res beside the program",
         "opt/x/bin/frontis",
         {"opt/x/bin/res", "opt/x/share"},
         {},
         "opt/x/bin/res"},
        {"share in the parent folder", "opt/x/bin/frontis", {"opt/x/share"}, {}, "opt/x/share"},
        {"another program's res.<name> does not count",
         "opt/x/bin/frontis",
         {"opt/x/bin/res.other"},
         {},
         "opt/x/bin/res"},
        {"nothing exists: res beside the program", "opt/x/bin/frontis", {}, {}, "opt/x/bin/res"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing opt lets install copy the probe again and keeps folders from earlier cases from
        // being taken as candidates.
        fs::remove_all(root_ / "opt");
        fs::path const program = install(c.program);
        for (char const* d : c.directories)
            makeDirectory(d);
        for (char const* f : c.files)
            makeFile(f);
        EXPECT_EQ(run(program), (root_ / c.expected).string());
    }
}

TEST_F(ResourceRoot, FollowsLinksToTheRealProgram) {
    fs::path const program = install("opt/x/bin/frontis");
    makeDirectory("opt/x/bin/res");
    makeDirectory("usr/bin/res");
    fs::create_directories(root_ / "usr/bin");
    // usr/bin has its own res, yet the expected answer is opt's, so the search starts from the
    // link's target and not from the link itself.
    fs::create_symlink(program, root_ / "usr/bin/frontis");
    // A linked folder: linked/bin/frontis resolves to opt/x/bin/frontis.
    fs::create_directory_symlink(root_ / "opt/x", root_ / "linked");
    EXPECT_EQ(run(root_ / "usr/bin/frontis"), (root_ / "opt/x/bin/res").string());
    EXPECT_EQ(run(root_ / "linked/bin/frontis"), (root_ / "opt/x/bin/res").string());
}

} // namespace
