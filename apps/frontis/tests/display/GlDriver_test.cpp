// The GL driver stays loaded in a process that loads it, so that
// LeakSanitizer's suppressions for the driver always apply, and a leak of
// our own is still reported.
#include <gldrivertest/GlDriver.h>

#include <display/GlContextEgl.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <testkit/ChildProcess.h>
#include <testkit/TemporaryDirectory.h>
#include <testkit/count.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using testkit::count;

TEST(GlDriver, StaysMappedAfterTheLastDisplayIsTerminated) {
    loadGlLibraries();
    fpgatest::FakeSystemTree tree;
    int const before = gldrivertest::skippedCloses();
    {
        GlContextEgl context(tree.root());
        std::int32_t width = 4, height = 4;
        context.init(width, height);
        ASSERT_TRUE(gldrivertest::driverMapped());
    }
    // Terminating the display asked for the driver to go: it is still here.
    EXPECT_GT(gldrivertest::skippedCloses(), before);
    EXPECT_TRUE(gldrivertest::driverMapped());
}

TEST(GlDriver, ALeakOfOurOwnIsReportedBesideTheDriver) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer runs with AddressSanitizer only";
#else
    char const* probe = std::getenv("GL_LEAK_PROBE");
    char const* source = std::getenv("ZEPHRA_SOURCE_DIR");
    ASSERT_NE(probe, nullptr) << "GL_LEAK_PROBE is not set";
    ASSERT_NE(source, nullptr) << "ZEPHRA_SOURCE_DIR is not set";
    testkit::TemporaryDirectory work;
    testkit::ChildProcess::Setup setup;
    setup.argv = {probe, work.path().string()};
    setup.environment = {"ASAN_OPTIONS=detect_leaks=1",
                         "LSAN_OPTIONS=suppressions=" + std::string(source) + "/cmake/lsan.supp"};
    setup.out = testkit::ChildProcess::Output::File;
    setup.err = testkit::ChildProcess::Output::File;
    setup.outFile = work.path() / "probe.out";
    setup.errFile = work.path() / "probe.err";
    testkit::ChildProcess child(setup);
    testkit::Finished const end = child.wait();
    // The display came and went, the driver stayed, and the one leak
    // reported is the probe's own.
    EXPECT_EQ(end.out, "driver mapped after terminate: yes\n");
    EXPECT_NE(end.status, 0);
    EXPECT_EQ(count(end.err, "Direct leak of"), 1) << end.err;
    EXPECT_EQ(count(end.err, "Direct leak of 48 byte(s) in 1 object(s)"), 1) << end.err;
    EXPECT_EQ(count(end.err, "Indirect leak"), 0) << end.err;
#endif
}
