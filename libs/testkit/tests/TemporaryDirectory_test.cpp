/*
 * Checks that TemporaryDirectory makes a distinct empty directory directly under the system
 * temporary directory, named by its prefix and a dot. It also checks that removal takes everything
 * inside but does not follow a symbolic link out, and that TMPDIR chooses the parent. A missing
 * TMPDIR parent makes construction throw. ScopedVariable sets TMPDIR for a scope and puts the old
 * value back.
 */
#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// An environment variable set for the object's life, then put back.
class ScopedVariable {
public:
    ScopedVariable(char const* name, std::string const& value) : name_(name) {
        // The old value is copied, since the pointer getenv returns may not survive the following
        // setenv.
        if (char const* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        // A variable that was absent before is removed again rather than set to an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(ScopedVariable const&) = delete;
    ScopedVariable& operator=(ScopedVariable const&) = delete;

private:
    // The name is not owned; callers pass string literals, which outlive the object.
    char const* name_;
    std::optional<std::string> old_;
};

TEST(TemporaryDirectory, IsAFreshEmptyDirectoryOfItsOwn) {
    testkit::TemporaryDirectory const a("testkit-same");
    testkit::TemporaryDirectory const b("testkit-same");
    EXPECT_NE(a.path(), b.path());
    for (auto const* dir : {&a, &b}) {
        EXPECT_TRUE(fs::is_directory(dir->path()));
        EXPECT_TRUE(fs::is_empty(dir->path()));
        EXPECT_EQ(dir->path().parent_path(), fs::temp_directory_path());
        // rfind(…, 0) == 0 is a prefix test: the name begins with "testkit-same.".
        EXPECT_EQ(dir->path().filename().string().rfind("testkit-same.", 0), 0u) << dir->path();
    }
    EXPECT_EQ(a.file("x.txt"), (a.path() / "x.txt").string());
}

TEST(TemporaryDirectory, GoesWithAllItHoldsButNotWhatItLinksTo) {
    testkit::TemporaryDirectory const outside("testkit-outside");
    std::ofstream(outside.path() / "kept") << "kept";
    fs::path made;
    {
        testkit::TemporaryDirectory const dir;
        made = dir.path();
        fs::create_directories(made / "a/b");
        std::ofstream(made / "a/b/file") << "x";
        // The link points at a directory that must survive removal of the link's own directory.
        fs::create_directory_symlink(outside.path(), made / "a/link");
    }
    // symlink_status is used so that a leftover dangling link still counts as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
    EXPECT_TRUE(fs::exists(outside.path() / "kept"));
}

TEST(TemporaryDirectory, TakesTmpdirAndSaysWhenItCannotBeMade) {
    testkit::TemporaryDirectory const base("testkit-base");
    {
        // fs::temp_directory_path reads TMPDIR on POSIX, so the inner directory is made in base.
        ScopedVariable const tmpdir("TMPDIR", base.path().string());
        testkit::TemporaryDirectory const inner;
        EXPECT_EQ(inner.path().parent_path(), base.path());
    }
    // Declared after base, so TMPDIR is restored before base is removed.
    ScopedVariable const missing("TMPDIR", base.file("missing"));
    EXPECT_THROW(testkit::TemporaryDirectory(), std::runtime_error);
}

} // namespace
