// The DRM path of the display: the run-time binding of libdrm and libgbm, the
// DRM device with its virtual terminal and the EGL context on it, each case in
// a process of its own (display_probe.cpp) against stand-in libraries, under a
// temporary root with stand-in device files.
#include <fpgatest/FakeSystemTree.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// A root holding the card, the console and the first free terminal.
class DrmDisplayTest : public ::testing::Test {
protected:
    // Empty files are enough for the probe to open the card, the console and tty7. Tests that
    // remove one of them exercise the open failures. Each test gets a new fixture and so a new
    // tree, which means a removal lasts only for that test.
    void SetUp() override {
        tree.writeFile("/dev/dri/card0", "");
        tree.writeFile("/dev/console", "");
        tree.writeFile("/dev/tty7", "");
    }

    // Runs the probe with the steps, LD_LIBRARY_PATH at the stub folder and
    // env (NAME='value' words) and returns what it printed, the root shown
    // as "<root>", followed by its exit status when that is not 0.
    std::string probe(std::string const& folder, std::string const& steps,
                      std::string const& env = "") const {
        // Both paths come from the environment of the test run. Without them, the returned message
        // becomes the actual value of every comparison, so the test fails and says why.
        char const* program = std::getenv("DISPLAY_PROBE");
        char const* stubs = std::getenv("DISPLAY_STUBS");
        if (program == nullptr || stubs == nullptr)
            return "DISPLAY_PROBE and DISPLAY_STUBS are not set";
        std::string const root = tree.root().root().string();
        // The env words are spliced in unquoted, so callers quote their own values. A later
        // assignment of the same name on the env line replaces an earlier one, which the cases use
        // to override oneConnector. With folder full this reads env LD_LIBRARY_PATH='<stubs>/full'
        // DISPLAY_PROBE_ROOT='<root>' … '<probe>' setup fds 2>&1, and the 2>&1 brings the probe's
        // error lines into the compared text.
        std::string const command = "env LD_LIBRARY_PATH='" + std::string(stubs) + "/" + folder +
                                    "' DISPLAY_PROBE_ROOT='" + root + "' " + env + " '" + program + "' " +
                                    steps + " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "popen failed";
        // A line longer than the buffer arrives in several pieces; appending each piece keeps the
        // text whole.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        // pclose gives a wait status rather than the exit code, so exit(1) shows as exit status
        // 256. Any nonzero status is appended, so exact comparisons then fail.
        int const status = pclose(pipe);
        // Every occurrence is replaced, which keeps the expected strings independent of the
        // temporary folder's name. The search resumes where the replacement was made.
        for (std::size_t at = output.find(root); at != std::string::npos; at = output.find(root, at))
            output.replace(at, root.size(), "<root>");
        if (status != 0)
            output += "exit status " + std::to_string(status) + "\n";
        return output;
    }

    // The root the probe sees through DISPLAY_PROBE_ROOT; SetUp fills it before each test.
    fpgatest::FakeSystemTree tree;
};

// The lines of text, in order, each exactly once where it is looked for.
::testing::AssertionResult containsInOrder(std::string const& text,
                                           std::initializer_list<char const*> lines) {
    // at is where the next search starts. Each line is searched with a newline appended, so it
    // must end a line but may be the tail of a longer one. For example, "Failed to eglMakeCurrent
    // (12297)" also matches the end of the line with the "egl: " prefix.
    std::size_t at = 0;
    for (char const* line : lines) {
        std::string const wanted = std::string(line) + "\n";
        std::size_t const found = text.find(wanted, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << line << "\" after offset " << at << " in:\n"
                                                 << text;
        // The next search starts past the match, so a line listed twice needs two occurrences, as
        // with the two "Using <root>/dev/tty7" lines in ASecondSetUpReusesTheTerminal.
        at = found + wanted.size();
    }
    return ::testing::AssertionSuccess();
}

// Returns what follows the first line ending in line. When there is none, the returned text is a
// note plus the whole output, so a failed EXPECT_EQ shows what the probe printed.
std::string after(std::string const& text, std::string const& line) {
    std::size_t const at = text.find(line + "\n");
    return at == std::string::npos ? "(no \"" + line + "\" in)\n" + text : text.substr(at + line.size() + 1);
}

// Connectors are separated by ';' and read id:state:modes:encoder, as the expected lines show.
// Here 31 is disconnected, and 32 is connected with 1024x600 and 800x480 on encoder 42. Set-up
// skips 31 and takes 32's first mode, printing Mode: 1024 x 600.
constexpr char const* twoConnectors =
    "STUB_DRM_CONNECTORS='31:disconnected:1920x1080:41;32:connected:1024x600,800x480:42'";
// How the set-up takes the first free terminal, as the probe records it.
constexpr char const* terminalTaken = "vt: /dev/console VT_OPENQRY -> 7\n"
                                      "Using <root>/dev/tty7\n"
                                      "vt: /dev/tty7 KDSETMODE graphics\n"
                                      "vt: /dev/tty7 VT_SETMODE process waitv 0 relsig 12 acqsig 10 frsig 0\n"
                                      "vt: /dev/tty7 VT_ACTIVATE 7\n";
// The single connector most cases use: 32, connected at 1024x600 on encoder 42, whose crtc is 51.
constexpr char const* oneConnector = "STUB_DRM_CONNECTORS='32:connected:1024x600:42'";

// In full, the counts read 11 for libdrm and 8 for libgbm. Without drmModeSetCrtc the count stops
// at 10 and a second bind only reports that libdrm is already bound. A library that failed to open
// reports 0, and the next bind opens it again.
TEST_F(DrmDisplayTest, BindingCases) {
    struct {
        char const* folder;
        char const* steps;
        char const* expected;
    } const cases[] = {
        {"full", "bind-drm bind-gbm bind-drm bind-gbm",
         "bind-drm: ok\nlibdrm bound: 11\n"
         "bind-gbm: ok\nlibgbm bound: 8\n"
         "bind-drm: Already bound to libdrm!\nlibdrm bound: 11\n"
         "bind-gbm: Already bound to libgbm!\nlibgbm bound: 8\n"},
        // Bound up to the missing one, and never again.
        {"no_setcrtc", "bind-drm bind-drm",
         "bind-drm: Failed to bind drmModeSetCrtc\nlibdrm bound: 10\n"
         "bind-drm: Already bound to libdrm!\nlibdrm bound: 10\n"},
        // A library that did not load is tried again.
        {"no_gbm", "bind-drm bind-gbm bind-gbm",
         "bind-drm: ok\nlibdrm bound: 11\n"
         "bind-gbm: Failed to open libgbm.so.1\nlibgbm bound: 0\n"
         "bind-gbm: Failed to open libgbm.so.1\nlibgbm bound: 0\n"},
        {"no_drm", "bind-drm", "bind-drm: Failed to open libdrm.so.2\nlibdrm bound: 0\n"},
    };
    // All cases share one EXPECT_EQ, so the trace names the folder of a failing case.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(probe(c.folder, c.steps), c.expected);
    }
}

// The search frees the disconnected connector at once but keeps 32, its encoder and the crtc.
// Encoder and connector are freed only after the GBM device and the terminal are taken. Signals 10
// and 12 are the acqsig and relsig given in VT_SETMODE. The pitch of 4096 is 1024 pixels of 32
// bits, that is 1024 × 4 bytes.
TEST_F(DrmDisplayTest, SetUpScanOutAndTearDown) {
    // Each scanout removes the previous framebuffer and releases its buffer only after SetCrtc
    // shows the new one. Destroy removes the last frame before the surface and device. The closing
    // fds line shows the card closed but the terminal still open.
    EXPECT_EQ(probe("full", "setup fds signals surface scanout scanout destroy fds", twoConnectors),
              "drm: GetResources card0 -> 31 32\n"
              "drm: GetConnector 31 -> disconnected, 1 modes\n"
              "drm: FreeConnector 31\n"
              "drm: GetConnector 32 -> connected, 2 modes\n"
              "drm: FreeResources\n"
              "Mode: 1024 x 600\n"
              "drm: GetEncoder 42 -> crtc 51\n"
              "drm: GetCrtc 51\n"
              "gbm: create_device\n" +
                  std::string(terminalTaken) +
                  "drm: FreeEncoder 42\n"
                  "drm: FreeConnector 32\n"
                  "setup: ok 1024x600\n"
                  "fds: card 1 terminal 1\n"
                  "signal 10: handler vtSignalHandler restart 1\n"
                  "signal 12: handler vtSignalHandler restart 1\n"
                  "gbm: surface_create 1024x600 format XR24 flags 5\n"
                  "surface: ok\n"
                  "gbm: lock_front_buffer -> bo1\n"
                  "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 101 -> fb 201\n"
                  "drm: SetCrtc card0 crtc 51 fb 201 at 0,0 connectors 32 mode 1024x600\n"
                  "scanout: ok\n"
                  "gbm: lock_front_buffer -> bo2\n"
                  "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 102 -> fb 202\n"
                  "drm: SetCrtc card0 crtc 51 fb 202 at 0,0 connectors 32 mode 1024x600\n"
                  "drm: RmFB card0 fb 201\n"
                  "gbm: release_buffer bo1\n"
                  "scanout: ok\n"
                  "drm: RmFB card0 fb 202\n"
                  "gbm: release_buffer bo2\n"
                  "gbm: surface_destroy\n"
                  "gbm: device_destroy\n"
                  "drm: FreeCrtc 51\n"
                  "destroyed\n"
                  "fds: card 0 terminal 1\n");
}

// A failed scanout undoes only its own new work. A refused AddFB releases the just-locked bo2, a
// refused SetCrtc removes fb 202 and releases bo3, and a lock failure does nothing more. Meanwhile
// fb 201 with bo1 stays shown until a scanout succeeds. fail= with no name clears the failure.
// Framebuffer ids keep counting, so that success gets fb 203 on the reused bo2.
TEST_F(DrmDisplayTest, ScanOutFailuresKeepTheFrameOnTheScreen) {
    std::string const output =
        probe("full",
              "setup surface scanout fail=drmModeAddFB scanout fail=drmModeSetCrtc scanout "
              "fail=gbm_surface_lock_front_buffer scanout fail= scanout destroy",
              oneConnector);
    EXPECT_EQ(after(output, "surface: ok"),
              "gbm: lock_front_buffer -> bo1\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 101 -> fb 201\n"
              "drm: SetCrtc card0 crtc 51 fb 201 at 0,0 connectors 32 mode 1024x600\n"
              "scanout: ok\n"
              "gbm: lock_front_buffer -> bo2\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 102 -> EINVAL\n"
              "gbm: release_buffer bo2\n"
              "scanout: drmModeAddFB: Invalid argument\n"
              "gbm: lock_front_buffer -> bo3\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 103 -> fb 202\n"
              "drm: SetCrtc card0 crtc 51 fb 202 at 0,0 connectors 32 mode 1024x600 -> EBUSY\n"
              "drm: RmFB card0 fb 202\n"
              "gbm: release_buffer bo3\n"
              "scanout: drmModeSetCrtc: Device or resource busy\n"
              "gbm: lock_front_buffer -> null\n"
              "scanout: Failed to gbm_surface_lock_front_buffer\n"
              "gbm: lock_front_buffer -> bo2\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 102 -> fb 203\n"
              "drm: SetCrtc card0 crtc 51 fb 203 at 0,0 connectors 32 mode 1024x600\n"
              "drm: RmFB card0 fb 201\n"
              "gbm: release_buffer bo1\n"
              "scanout: ok\n"
              "drm: RmFB card0 fb 203\n"
              "gbm: release_buffer bo2\n"
              "gbm: surface_destroy\n"
              "gbm: device_destroy\n"
              "drm: FreeCrtc 51\n"
              "destroyed\n");
}

// After usr2 the probe answers with VT_RELDISP and later scanouts report ok without any DRM call.
// After usr1 the next scanout replaces fb 201, which stayed on the screen meanwhile. "errno kept"
// shows that the handler leaves errno as it found it.
TEST_F(DrmDisplayTest, ASwitchedAwayTerminalPausesTheScanOut) {
    std::string const output =
        probe("full", "setup surface scanout usr2 scanout scanout usr1 scanout", oneConnector);
    EXPECT_EQ(after(output, "surface: ok"),
              "gbm: lock_front_buffer -> bo1\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 101 -> fb 201\n"
              "drm: SetCrtc card0 crtc 51 fb 201 at 0,0 connectors 32 mode 1024x600\n"
              "scanout: ok\n"
              "vt: /dev/tty7 VT_RELDISP 2\n"
              "usr2: active 0 errno kept\n"
              "scanout: ok\n"
              "scanout: ok\n"
              "vt: /dev/tty7 VT_RELDISP 2\n"
              "usr1: active 1 errno kept\n"
              "gbm: lock_front_buffer -> bo2\n"
              "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 102 -> fb 202\n"
              "drm: SetCrtc card0 crtc 51 fb 202 at 0,0 connectors 32 mode 1024x600\n"
              "drm: RmFB card0 fb 201\n"
              "gbm: release_buffer bo1\n"
              "scanout: ok\n"
              "drm: RmFB card0 fb 202\n"
              "gbm: release_buffer bo2\n"
              "gbm: surface_destroy\n"
              "gbm: device_destroy\n"
              "drm: FreeCrtc 51\n");
}

// Each case runs setup, destroy and fds, and checks that what was already obtained is freed before
// the failure is reported. When the GBM device fails, destroy still frees the crtc, and fds shows
// no terminal, because the device is created before the terminal is taken.
TEST_F(DrmDisplayTest, SetUpFailuresReleaseWhatWasObtained) {
    // The stand-ins' allocations are checked for leaks as the probe ends.
    struct {
        char const* name;
        char const* env;
        std::initializer_list<char const*> lines;
    } const cases[] = {
        {"only a disconnected connector",
         "STUB_DRM_CONNECTORS='31:disconnected:1024x600:41'",
         {"drm: FreeConnector 31", "drm: FreeResources", "setup: Failed to find connector"}},
        {"no connector", "STUB_DRM_CONNECTORS=''", {"drm: FreeResources", "setup: Failed to find connector"}},
        {"connected without a mode",
         "STUB_DRM_CONNECTORS='31:connected::41'",
         {"drm: GetConnector 31 -> connected, 0 modes", "Skipping connector 31: connected without a mode",
          "drm: FreeConnector 31", "setup: Failed to find connector"}},
        {"an unreadable connector first",
         "STUB_DRM_CONNECTORS='30:null::0;32:connected:800x480:42'",
         {"drm: GetConnector 30 -> null", "drm: GetConnector 32 -> connected, 1 modes", "Mode: 800 x 480",
          "setup: ok 800x480"}},
        {"no encoder",
         "STUB_DRM_CONNECTORS='32:connected:1024x600:0'",
         {"drm: FreeConnector 32", "setup: Failed to find connector's encoder"}},
        {"no resources", "STUB_FAIL=drmModeGetResources", {"setup: Failed to drmModeGetResources"}},
        {"encoder refused",
         "STUB_FAIL=drmModeGetEncoder",
         {"drm: GetEncoder 42 -> null", "drm: FreeConnector 32", "setup: Failed to get encoder"}},
        {"crtc refused",
         "STUB_FAIL=drmModeGetCrtc",
         {"drm: GetCrtc 51 -> null", "drm: FreeEncoder 42", "drm: FreeConnector 32",
          "setup: Failed to get crtc"}},
        {"no GBM device",
         "STUB_FAIL=gbm_create_device",
         {"gbm: create_device -> null", "drm: FreeEncoder 42", "drm: FreeConnector 32",
          "setup: Failed to gbm_create_device", "drm: FreeCrtc 51", "destroyed", "fds: card 0 terminal 0"}},
    };
    // In the unreadable-connector case, a null connector is skipped and the search goes on to 32,
    // whose only mode, 800x480, is used.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's env comes after oneConnector, so its STUB_DRM_CONNECTORS replaces the default
        // one.
        std::string const env = std::string(oneConnector) + " " + c.env;
        EXPECT_TRUE(containsInOrder(probe("full", "setup destroy fds", env), c.lines));
    }

    // Removed after the loop so the cases above keep the card. Set-up then fails at the open
    // before any DRM call, yet destroy still runs and fds reports nothing open.
    std::filesystem::remove(tree.path("/dev/dri/card0"));
    EXPECT_EQ(probe("full", "setup destroy fds", oneConnector),
              "setup: Failed to open <root>/dev/dri/card0\ndestroyed\nfds: card 0 terminal 0\n");
}

// Each terminal failure is reported while set-up still succeeds, with terminal 0 in fds.
// DISPLAY_PROBE_VT sets what VT_OPENQRY answers, and 8 names tty8, which the tree lacks. With no
// destroy step, the device and crtc releases come after fds and no destroyed line is printed.
TEST_F(DrmDisplayTest, TerminalFailuresDoNotStopTheSetUp) {
    struct {
        char const* name;
        char const* env;
        bool removeConsole;
        char const* expected; // from the GBM device on
    } const cases[] = {
        {"no free terminal", "DISPLAY_PROBE_VT=busy", false,
         "vt: /dev/console VT_OPENQRY -> EBUSY\n"
         "Failed to find a free tty: Device or resource busy\n"},
        {"no such terminal", "DISPLAY_PROBE_VT=8", false,
         "vt: /dev/console VT_OPENQRY -> 8\n"
         "Using <root>/dev/tty8\n"
         "Failed to open tty: No such file or directory\n"},
        {"no console", "", true, "Failed to find a free tty: No such file or directory\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last case removes the console, since the removal holds for the rest of the
        // loop.
        if (c.removeConsole)
            std::filesystem::remove(tree.path("/dev/console"));
        std::string const output = probe("full", "setup fds", std::string(oneConnector) + " " + c.env);
        EXPECT_EQ(after(output, "gbm: create_device"), std::string(c.expected) + "drm: FreeEncoder 42\n"
                                                                                 "drm: FreeConnector 32\n"
                                                                                 "setup: ok 1024x600\n"
                                                                                 "fds: card 1 terminal 0\n"
                                                                                 "gbm: device_destroy\n"
                                                                                 "drm: FreeCrtc 51\n");
    }
}

// Destroy keeps the terminal open. A second set-up takes tty7 again and activates it once more,
// and fds still reports terminal 1.
TEST_F(DrmDisplayTest, ASecondSetUpReusesTheTerminal) {
    std::string const output = probe("full", "setup destroy setup fds", oneConnector);
    EXPECT_TRUE(
        containsInOrder(output, {"Using <root>/dev/tty7", "vt: /dev/tty7 VT_ACTIVATE 7", "setup: ok 1024x600",
                                 "destroyed", "Using <root>/dev/tty7", "vt: /dev/tty7 VT_ACTIVATE 7",
                                 "setup: ok 1024x600", "fds: card 1 terminal 1"}));
}

TEST_F(DrmDisplayTest, TheTerminalNeverBecomesTheControllingTerminal) {
    // A pseudo-terminal stands in for the virtual terminal: one that a
    // session leader without a terminal opens without O_NOCTTY becomes its
    // controlling terminal.
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Close-on-exec keeps the master out of the shell and probe that popen starts. The test holds
    // the master open until the probe has run.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ::close(slave);
    // tty7 becomes a link to the pseudo-terminal, so set-up opens it as the terminal and the
    // probe's tty step reports that descriptor's flags.
    std::filesystem::remove(tree.path("/dev/tty7"));
    std::filesystem::create_symlink(name, tree.path("/dev/tty7"));
    std::string const output = probe("full", "setup tty", oneConnector);
    ::close(master);
    EXPECT_TRUE(containsInOrder(output, {"vt: (pty) KDSETMODE graphics", "setup: ok 1024x600",
                                         "tty: close-on-exec 1 controlling 0"}));
}

// The first EGL_EXTENSIONS line comes before any display exists. Without those client extensions,
// OffScreenWhenTheDrmPathIsUnavailable shows the DRM path skipped. The GBM surface is created
// before the EGL window surface on it, and each present swaps and then scans out the front buffer
// as in SetUpScanOutAndTearDown.
TEST_F(DrmDisplayTest, EglContextOnTheDrmDevice) {
    EXPECT_EQ(probe("full", "egl present present egl-destroy fds", oneConnector),
              "EGL_EXTENSIONS: EGL_EXT_platform_base EGL_MESA_platform_gbm\n"
              "drm: GetResources card0 -> 32\n"
              "drm: GetConnector 32 -> connected, 1 modes\n"
              "drm: FreeResources\n"
              "Mode: 1024 x 600\n"
              "drm: GetEncoder 42 -> crtc 51\n"
              "drm: GetCrtc 51\n"
              "gbm: create_device\n" +
                  std::string(terminalTaken) +
                  "drm: FreeEncoder 42\n"
                  "drm: FreeConnector 32\n"
                  "egl: GetDisplay gbm device\n"
                  "egl: Initialize gbm\n"
                  "EGL_VERSION: 1.4 stub\n"
                  "EGL_VENDOR: Stub\n"
                  "EGL_CLIENT_APIS: OpenGL_ES\n"
                  "EGL_EXTENSIONS: EGL_KHR_stub\n"
                  // The XR24 config, not the first 8-bit one.
                  "egl: ChooseConfig window -> 1 2 3\n"
                  "gbm: surface_create 1024x600 format XR24 flags 5\n"
                  "egl: CreateWindowSurface gbm config 3 on the gbm surface\n"
                  "egl: BindAPI OpenGL ES\n"
                  "egl: CreateContext gbm config 3 share none version 2\n"
                  "egl: MakeCurrent gbm draw window read window context\n"
                  "init: ok 1024x600\n"
                  "egl: SwapBuffers gbm window\n"
                  "gbm: lock_front_buffer -> bo1\n"
                  "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 101 -> fb 201\n"
                  "drm: SetCrtc card0 crtc 51 fb 201 at 0,0 connectors 32 mode 1024x600\n"
                  "present: ok\n"
                  "egl: SwapBuffers gbm window\n"
                  "gbm: lock_front_buffer -> bo2\n"
                  "drm: AddFB card0 1024x600 depth 24 bpp 32 pitch 4096 handle 102 -> fb 202\n"
                  "drm: SetCrtc card0 crtc 51 fb 202 at 0,0 connectors 32 mode 1024x600\n"
                  "drm: RmFB card0 fb 201\n"
                  "gbm: release_buffer bo1\n"
                  "present: ok\n"
                  // EGL lets go of everything before the GBM and DRM objects go.
                  "egl: MakeCurrent gbm draw none read none none\n"
                  "drm: RmFB card0 fb 202\n"
                  "gbm: release_buffer bo2\n"
                  "egl: DestroySurface gbm window\n"
                  "egl: DestroyContext gbm context\n"
                  "egl: Terminate gbm\n"
                  "gbm: surface_destroy\n"
                  "gbm: device_destroy\n"
                  "drm: FreeCrtc 51\n"
                  "destroyed\n"
                  "fds: card 0 terminal 1\n");
}

// When the GBM device yields no display, the device and crtc are released at once and the default
// display takes over with off-screen surfaces of 1024x100. A pbuffer with EGL_RENDER_BUFFER is
// refused and retried without it. Each present swaps the draw and read roles of the two pbuffers,
// and they are destroyed in reverse order of creation.
TEST_F(DrmDisplayTest, NoGbmDisplayReleasesTheDeviceBeforeTheDefaultDisplay) {
    std::string const output = probe("full", "egl present present egl-destroy fds",
                                     std::string(oneConnector) + " STUB_FAIL=eglGetDisplayGbm");
    EXPECT_EQ(after(output, "drm: FreeConnector 32"),
              "egl: GetDisplay gbm device -> none\n"
              "Failed to eglGetDisplay for the GBM device (12300)\n"
              "gbm: device_destroy\n"
              "drm: FreeCrtc 51\n"
              "egl: GetDisplay default\n"
              "egl: Initialize default\n"
              "EGL_VERSION: 1.4 stub\n"
              "EGL_VENDOR: Stub\n"
              "EGL_CLIENT_APIS: OpenGL_ES\n"
              "EGL_EXTENSIONS: EGL_KHR_stub\n"
              // The first config of exactly 8-bit colour.
              "egl: ChooseConfig pbuffer -> 1 2 3\n"
              "egl: CreatePbufferSurface default config 2 1024x100 with EGL_RENDER_BUFFER -> none\n"
              "egl: CreatePbufferSurface default config 2 1024x100 -> pbuffer1\n"
              "egl: CreatePbufferSurface default config 2 1024x100 -> pbuffer2\n"
              "egl: BindAPI OpenGL ES\n"
              "egl: CreateContext default config 2 share none version 2\n"
              "egl: MakeCurrent default draw pbuffer1 read pbuffer2 context\n"
              "init: ok 1024x100\n"
              "egl: MakeCurrent default draw pbuffer2 read pbuffer1 context\n"
              "present: ok\n"
              "egl: MakeCurrent default draw pbuffer1 read pbuffer2 context\n"
              "present: ok\n"
              "egl: MakeCurrent default draw none read none none\n"
              "egl: DestroySurface default pbuffer2\n"
              "egl: DestroySurface default pbuffer1\n"
              "egl: DestroyContext default context\n"
              "egl: Terminate default\n"
              "destroyed\n"
              "fds: card 0 terminal 1\n");
}

// Every case must end on the default display with a 1024x100 init and must never ask for a GBM
// display. Without the client extensions nothing reaches DRM, so no drm: line may appear. In the
// other cases the reason is printed before the default display is obtained.
TEST_F(DrmDisplayTest, OffScreenWhenTheDrmPathIsUnavailable) {
    struct {
        char const* name;
        char const* folder;
        char const* env;
        bool removeCard;
        char const* reason; // the severity-2 line, or "" for none
    } const cases[] = {
        {"no client extensions", "full", "STUB_EGL_CLIENT_EXTENSIONS=none", false, ""},
        {"no GBM platform", "full", "STUB_EGL_CLIENT_EXTENSIONS=EGL_EXT_platform_base", false, ""},
        {"no libgbm", "no_gbm", "", false, "Failed to open libgbm.so.1"},
        {"no connected connector", "full", "STUB_DRM_CONNECTORS='31:disconnected:1024x600:41'", false,
         "Failed to find connector"},
        // Last: the card stays removed.
        {"no card", "full", "", true, "Failed to open <root>/dev/dri/card0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The card is removed only in the last case, because the removal holds for the rest of the
        // loop.
        if (c.removeCard)
            std::filesystem::remove(tree.path("/dev/dri/card0"));
        std::string const output =
            probe(c.folder, "egl egl-destroy fds", std::string(oneConnector) + " " + c.env);
        EXPECT_TRUE(containsInOrder(output, {"egl: GetDisplay default", "egl: ChooseConfig pbuffer -> 1 2 3",
                                             "init: ok 1024x100", "egl: Terminate default", "destroyed",
                                             "fds: card 0 terminal 0"}));
        EXPECT_EQ(output.find("gbm device"), std::string::npos) << output;
        if (*c.reason != '\0')
            EXPECT_TRUE(containsInOrder(output, {c.reason, "egl: GetDisplay default"}));
        else
            EXPECT_EQ(output.find("drm:"), std::string::npos) << output;
    }
}

// Each STUB_FAIL name makes one EGL set-up step fail, and the lines check the cleanup that
// follows. For example, a refused eglMakeCurrent is followed by clearing the current context, the
// unprefixed error line, and then the surface, context, display, GBM surface, device and crtc
// released in that order.
TEST_F(DrmDisplayTest, EglFailuresOnTheDrmPath) {
    struct {
        char const* fail;
        std::initializer_list<char const*> lines;
    } const cases[] = {
        {"eglInitialize",
         {"egl: Failed to eglInitialize (12289)", "egl: Terminate gbm", "gbm: device_destroy"}},
        // Only an 8-bit config with another native visual is left.
        {"config3",
         {"egl: ChooseConfig window -> 1 2", "egl: Failed find an appropriate config (12288)",
          "egl: MakeCurrent gbm draw none read none none", "egl: Terminate gbm", "gbm: device_destroy"}},
        {"gbm_surface_create",
         {"gbm: surface_create 1024x600 format XR24 flags 5 -> null", "egl: Failed to create gbm surface",
          "egl: Terminate gbm", "gbm: device_destroy", "drm: FreeCrtc 51"}},
        {"eglCreateWindowSurface",
         {"egl: Failed eglCreateWindowSurface (12291)", "egl: MakeCurrent gbm draw none read none none",
          "egl: Terminate gbm", "gbm: surface_destroy", "gbm: device_destroy", "drm: FreeCrtc 51"}},
        {"eglCreateContext",
         {"egl: Failed to eglCreateContext (12297)", "egl: DestroySurface gbm window", "egl: Terminate gbm",
          "gbm: surface_destroy"}},
        {"eglMakeCurrent",
         {"egl: Failed to eglMakeCurrent (12297)", "egl: MakeCurrent gbm draw none read none none",
          "Failed to eglMakeCurrent (12297)", "egl: DestroySurface gbm window",
          "egl: DestroyContext gbm context", "egl: Terminate gbm", "gbm: surface_destroy",
          "gbm: device_destroy", "drm: FreeCrtc 51"}},
        {"eglSwapBuffers",
         {"init: ok 1024x600", "egl: SwapBuffers gbm window", "present: Failed to eglSwapBuffers (12301)",
          "egl: Terminate gbm", "gbm: surface_destroy"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fail);
        // Every case but eglSwapBuffers fails inside the egl step. The present step is added only
        // for that case, where the first swap fails.
        bool const initFails = std::string(c.fail) != "eglSwapBuffers";
        std::string const output = probe("full", initFails ? "egl egl-destroy" : "egl present egl-destroy",
                                         std::string(oneConnector) + " STUB_FAIL=" + c.fail);
        EXPECT_TRUE(containsInOrder(output, c.lines));
        // Nothing was scanned out.
        EXPECT_EQ(output.find("lock_front_buffer"), std::string::npos) << output;
    }
}

} // namespace
