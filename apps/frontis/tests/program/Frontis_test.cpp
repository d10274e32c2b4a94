// The built program as a child process: its command line, its start-up
// checks, its keys and terminal, signals, the generated inputs' previews, and
// a whole session against a scripted control server, an encoder board on a
// pseudo-terminal and an FPGA tree whose LCD buffer receives the frames and
// whose preview buffer feeds the capture. Every run has FRONTIS_ROOT set to a
// temporary tree.
#include <programtest/FrontisProcess.h>
#include <programtest/PpmImage.h>
#include <testkit/TemporaryDirectory.h>

#include <fpgatest/FakeSystemTree.h>
#include <rotarytest/FakeBoard.h>
#include <rpctest/ScriptedPeer.h>
#include <testkit/Eventually.h>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using programtest::count;
using programtest::Finished;
using programtest::FrontisProcess;
using programtest::PpmImage;
using rpctest::packed;
using rpctest::Packer;
using rpctest::ScriptedPeer;

constexpr char kBanner[] = "frontis a20.10.0[3d11933360]";

// The two lines every start that gets past the command line begins with.
std::string const kStartLines = std::string(kBanner) + "\n" + std::string(28, '-') + "\n";

// The text form of a received message's params ({"a":1}).
std::string paramsText(ScriptedPeer::Received const& message) {
    msgpack::object_handle const handle = msgpack::unpack(message.params.data(), message.params.size());
    std::ostringstream text;
    text << handle.get();
    return text.str();
}

class FrontisTest : public ::testing::Test {
protected:
    FrontisProcess::Setup setup(std::initializer_list<std::string> args,
                                FrontisProcess::Input input = FrontisProcess::Input::Pipe) {
        return {args, tree.root().root(), work.path(), input};
    }

    Finished run(std::initializer_list<std::string> args) {
        FrontisProcess program(setup(args));
        return program.wait();
    }

    // A whole FPGA below the root: the register block (page-valid set for
    // good, the button up, both LCD enables on), the LCD buffer and the
    // preview buffer.
    void addOperatingFpga() {
        registerBlock = tree.addUioDevice();
        lcdRegister = registerBlock + 0x158;
        tree.setFpgaState("operating");
        tree.addUdmabuf("udmabuf_lcd", 0x200000);
        tree.addUdmabuf("udmabuf_previews", 176160768);
        setLcdRegister(true);
    }
    void setLcdRegister(bool enabled) {
        std::uint32_t const word = 1u << 10 | 1u << 5 | (enabled ? 1u << 2 | 1u << 1 : 0u);
        tree.writeBytes("/dev/uio0", lcdRegister, std::string(reinterpret_cast<char const*>(&word), 4));
    }
    bool lcdEnabled() const {
        std::string const word = tree.readBytes("/dev/uio0", lcdRegister, 4);
        return (std::uint8_t(word[0]) & 0x6) == 0x6;
    }

    // Writes a snapshot (Enter) and waits until it is saved, and its preview
    // too once previewSaved names one; the frame that did it has read the knob
    // too. A key that came before the snapshot's end would make a second
    // snapshot in the same frame.
    PpmImage snapshot(FrontisProcess& program) {
        int const before = count(program.err(), "Saved frontis.ppm");
        int const previewsBefore = previewSaved.empty() ? 0 : count(program.err(), previewSaved);
        program.keys("\n");
        EXPECT_TRUE(program.waitForErr("Saved frontis.ppm", before + 1)) << program.err();
        if (!previewSaved.empty()) {
            EXPECT_TRUE(program.waitForErr(previewSaved, previewsBefore + 1)) << program.err();
        }
        return PpmImage::read(work.path() / "frontis.ppm");
    }

    // Waits for a new status line (--debug): at least one more frame has ended.
    bool nextStatusLine(FrontisProcess& program) {
        int const lines = count(program.out(), " fps -");
        return testkit::eventually([&] { return count(program.out(), " fps -") > lines; }, 60s);
    }

    // Snapshots, frames apart, until one has saved the preview file `name`.
    bool snapshotsUntilSaved(FrontisProcess& program, std::string const& name) {
        return testkit::eventually(
            [&] {
                if (!nextStatusLine(program))
                    return false;
                std::string const err = program.err();
                snapshot(program);
                return nextStatusLine(program) &&
                       program.err().find("Saved " + name, err.size()) != std::string::npos;
            },
            120s);
    }

    // Lays an RGB565 image into slot's region of the preview buffer as the
    // FPGA does (it fits one tile: rows of 4096 bytes).
    void writePreview(int slot, int width, int height,
                      std::function<std::uint16_t(int x, int y)> const& pixel) {
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x) {
                std::uint16_t const word = pixel(x, y);
                row += char(word & 0xFF);
                row += char(word >> 8);
            }
            tree.writeBytes("/dev/udmabuf_previews", std::uint64_t(slot) * 25165824 + std::uint64_t(y) * 4096,
                            row);
        }
    }

    fpgatest::FakeSystemTree tree;
    testkit::TemporaryDirectory work{"frontis-run"};
    std::uint64_t registerBlock = 0;
    std::uint64_t lcdRegister = 0;
    std::string previewSaved; // "Saved lcd_preview<n>.ppm" when slot n has an image
};

// Plays the FPGA's side of the preview capture: its completion counter (bits
// 16-19 of the capture register) moves on every few milliseconds, so each
// capture the program asks for is done by its next frame.
class MovingDoneCount {
public:
    MovingDoneCount(fpgatest::FakeSystemTree const& tree, std::uint64_t captureRegister)
        : thread_([this, &tree, captureRegister] {
              for (int n = 0; !stop_; n = (n + 1) % 16) {
                  tree.writeBytes("/dev/uio0", captureRegister + 2, std::string(1, char(n)));
                  std::this_thread::sleep_for(3ms);
              }
          }) {}
    ~MovingDoneCount() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(FrontisTest, HelpVersionAndCommandLineErrors) {
    struct Case {
        std::initializer_list<std::string> args;
        std::string err; // exactly, or the start of it with `prefix`
        bool prefix;
    } const cases[] = {
        {{"--version"}, std::string(kBanner) + "\n", false},
        {{"--help", "--version"}, std::string(kBanner) + "\n", false},
        {{"--help"},
         programtest::programPath() + "\n\n" + kBanner + "\n\nAllowed options:\n  --debug ",
         true},
        {{"--bogus"}, "unrecognised option '--bogus'\n", false},
        {{"--layout"}, "the required argument for option '--layout' is missing\n", false},
        {{"--debug=yes"}, "option '--debug' does not take any arguments\n", false},
        {{"-w", "--watch"}, "option '--watch' cannot be specified more than once\n", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(*c.args.begin());
        Finished const result = run(c.args);
        EXPECT_EQ(result.status, 1);
        if (c.prefix)
            EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        else
            EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(FrontisTest, AnFpgaThatIsNotOperatingEndsTheStart) {
    tree.addUioDevice();
    for (char const* state : {"operating ", "Operating", "unknown"}) {
        SCOPED_TRACE(state);
        tree.setFpgaState(state);
        Finished const result = run({});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, kStartLines + "FPGA state " + state + "\n");
    }
    std::filesystem::remove(tree.path("/sys/class/fpga_manager/fpga0/state"));
    Finished const missing = run({});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, kStartLines + "FPGA state \n");
}

TEST_F(FrontisTest, WithoutADisplayTheProgramWaitsForASignal) {
    // The FPGA is there, its LCD buffer is not: the display cannot be made.
    tree.addUioDevice();
    tree.setFpgaState("operating");
    FrontisProcess program(setup({}));
    ASSERT_TRUE(testkit::eventually([&] { return program.out() == "Waiting for signal to exit...\n"; }, 60s))
        << program.err();
    EXPECT_NE(program.err().find("LCD buffer too small?\n"), std::string::npos) << program.err();
    EXPECT_TRUE(program.running());
    program.signal(SIGTERM);
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(count(result.err, "Caught signal 15\n"), 1) << result.err;
}

TEST_F(FrontisTest, AServerGivenByNameEndsTheStart) {
    Finished const result = run({"--server", "localhost"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(result.err.size() - 17), "Invalid argument\n") << result.err;
}

// The distinct colours of the pixels of one row (across) or one column (down).
std::set<std::uint32_t> coloursAlong(PpmImage const& image, int at, bool across) {
    std::set<std::uint32_t> colours;
    int const n = across ? image.width : image.height;
    for (int i = 0; i < n; ++i)
        colours.insert(across ? image.at(i, at) : image.at(at, i));
    return colours;
}

// --fake on the off-screen display, with a terminal as standard input, and
// --debug: the status line on standard output, the elapsed time on each log
// line. The six generated inputs fill their slots: slot 1 with the picture
// "preview1.ppm" of the working folder (red over blue), the others with their
// test patterns.
TEST_F(FrontisTest, FakeRunDrawsAndSavesSnapshotsAndRestoresTheTerminal) {
    {
        std::ofstream picture(work.path() / "preview1.ppm", std::ios::binary);
        std::string red, blue;
        for (int i = 0; i < 1920 * 540; ++i) {
            red.append("\xff\x00\x00", 3);
            blue.append("\x00\x00\xff", 3);
        }
        picture << "P6\n1920 1080\n255\n" << red << blue;
    }
    FrontisProcess program(setup({"--fake", "--debug"}, FrontisProcess::Input::Terminal));
    termios before{};
    ASSERT_EQ(tcgetattr(program.terminal(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    // Raw once the program runs: a key arrives without a line feed.
    ASSERT_TRUE(testkit::eventually(
        [&] {
            termios now{};
            return tcgetattr(program.terminal(), &now) == 0 && !(now.c_lflag & (ICANON | ECHO));
        },
        60s));
    // The first frames may show what came before.
    snapshot(program);
    ASSERT_TRUE(nextStatusLine(program));
    PpmImage const frame = snapshot(program);
    EXPECT_EQ(frame.width, 1024);
    EXPECT_EQ(frame.height, 768);
    // The unit's home page: the dark strip, with the title in its dim colour.
    EXPECT_EQ(frame.at(1010, 10), 0x101418u);
    EXPECT_EQ(frame.at(10, 95), 0x101418u);
    EXPECT_GT(frame.inkCount(180, 5, 500, 40, 0x101418), 200);

    // Slots fill one a frame. Their files are read once the program has ended.
    ASSERT_TRUE(snapshotsUntilSaved(program, "lcd_preview6.ppm")) << program.err();

    program.keys("\x1b");
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("GL error"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(0, 3), "[00") << result.err;
    EXPECT_NE(result.err.find("] " + std::string(kBanner) + "\n"), std::string::npos) << result.err;
    // A line feed before the first status line and after the last.
    EXPECT_EQ(result.out.substr(0, 2), "\n\r") << result.out;
    EXPECT_EQ(result.out.back(), '\n') << result.out;
    EXPECT_NE(result.out.find(" rot: 0 0     "), std::string::npos) << result.out;
    termios after{};
    ASSERT_EQ(tcgetattr(program.terminal(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    std::vector<PpmImage> previews;
    for (int slot = 1; slot <= 6; ++slot) {
        SCOPED_TRACE(slot);
        previews.push_back(PpmImage::read(work.path() / ("lcd_preview" + std::to_string(slot) + ".ppm")));
        EXPECT_EQ(previews.back().width, 1920);
        EXPECT_EQ(previews.back().height, 1080);
    }
    EXPECT_EQ(previews[0].at(960, 10), 0xFF0000u);
    EXPECT_EQ(previews[0].at(960, 1070), 0x0000FFu);
    // Slots 4 and 3, 6: grey bands across and down, one colour a column or a row.
    for (int i : {3, 2, 5}) {
        SCOPED_TRACE(i + 1);
        bool const vertical = i == 3;
        EXPECT_EQ(coloursAlong(previews[i], 500, !vertical).size(), 1u);
        EXPECT_GT(coloursAlong(previews[i], 500, vertical).size(), 20u);
    }
    // Slots 2 and 5: a white grid on black, a line every 32 pixels each way,
    // wherever the moving grid stood: 60 white columns, 33 or 34 white rows.
    for (int i : {1, 4}) {
        SCOPED_TRACE(i + 1);
        PpmImage const& grid = previews[i];
        std::vector<bool> whiteRow(grid.height, true), whiteColumn(grid.width, true);
        std::set<std::uint32_t> colours;
        for (int y = 0; y < grid.height; ++y) {
            for (int x = 0; x < grid.width; ++x) {
                std::uint32_t const colour = grid.at(x, y);
                colours.insert(colour);
                if (colour != 0xFFFFFF)
                    whiteRow[y] = whiteColumn[x] = false;
            }
        }
        EXPECT_EQ(colours, (std::set<std::uint32_t>{0x000000, 0xFFFFFF}));
        EXPECT_EQ(std::count(whiteColumn.begin(), whiteColumn.end(), true), 60);
        auto const rows = std::count(whiteRow.begin(), whiteRow.end(), true);
        EXPECT_TRUE(rows == 33 || rows == 34) << rows;
    }
}

// Standard input closed at start: it is /dev/null, not the first device the
// program opens; SIGINT ends the loop and the signals after it change nothing.
// The board never answers, so the encoder's handshake is still under way
// while the program shuts down.
TEST_F(FrontisTest, SigintEndsTheRunAndLaterSignalsAreIgnored) {
    rotarytest::FakeBoard board;
    board.start();
    FrontisProcess program(setup({"--rotary-serial", board.path()}, FrontisProcess::Input::Closed));
    ASSERT_TRUE(board.waitForVersionRequests(1));
    std::error_code ec;
    auto const input = std::filesystem::read_symlink("/proc/" + std::to_string(program.pid()) + "/fd/0", ec);
    EXPECT_EQ(input, "/dev/null") << ec.message();

    program.signal(SIGINT);
    // Signals sent together are not taken in the order they were sent: the
    // next ones wait for the first.
    ASSERT_TRUE(program.waitForErr("Caught signal 2\n"));
    for (int i = 0; i < 5 && program.running(); ++i) {
        program.signal(i % 2 ? SIGINT : SIGTERM);
        std::this_thread::sleep_for(10ms);
    }
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count(result.err, "Caught signal"), 1) << result.err;
    EXPECT_EQ(count(result.err, "Caught signal 2\n"), 1) << result.err;
}

// Two pages a knob step apart: white "home", then black "next".
constexpr char kTwoPagesLayout[] = R"(<pages>
  <page name="home" next="next">
    <rect x="0" y="0" w="1024" h="600" fill="#ffffff"/>
  </page>
  <page name="next">
    <rect x="0" y="0" w="1024" h="600" fill="#000000"/>
  </page>
</pages>
)";

// The layout is a FIFO that the test fills only once the encoder has taken a
// knob step, so the step comes before the first frame.
TEST_F(FrontisTest, AKnobStepBeforeTheFirstFrameMovesThePanel) {
    std::filesystem::path const layout = work.path() / "late.pages.xml";
    ASSERT_EQ(::mkfifo(layout.c_str(), 0600), 0);
    rotarytest::FakeBoard board;
    board.versionReply = [](int) { return std::string("2.5\n"); };
    board.start();
    FrontisProcess program(setup({"--rotary-serial", board.path(), "--layout", layout.string(), "-v", "-v"}));
    ASSERT_TRUE(program.waitForErr("[LcdSerial] 2.5\n")) << program.err();
    // Lines are taken in order: once the second is logged, the step is counted.
    board.send("**1 1\n");
    board.send("seen\n");
    ASSERT_TRUE(program.waitForErr("[LcdSerial] -> seen\n")) << program.err();

    int fd = -1;
    ASSERT_TRUE(
        testkit::eventually([&] { return (fd = ::open(layout.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 90s))
        << program.err();
    std::string const text = kTwoPagesLayout;
    EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);

    // The first frame takes the step; the snapshot after it shows the page.
    snapshot(program);
    PpmImage const shown = snapshot(program);
    EXPECT_EQ(shown.at(512, 50), 0x000000u) << program.err();
    program.keys("\x1b");
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(FrontisTest, SigtermEndsTheRunWithoutTheMissingEncoder) {
    FrontisProcess program(setup({"--rotary-serial", "/nonexistent/ttyPS9"}));
    snapshot(program); // the loop runs
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForErr("Caught signal 15\n"));
    program.signal(SIGINT);
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count(result.err,
                    "[RotarySerial] Failed to open /nonexistent/ttyPS9 - open: No such file or directory\n"),
              1)
        << result.err;
    EXPECT_EQ(count(result.err, "Caught signal"), 1) << result.err;
    EXPECT_EQ(count(result.err, "Caught signal 15\n"), 1) << result.err;
}

// The terminal settings a run may change and must give back.
::testing::AssertionResult sameSettings(termios const& before, termios const& after) {
    if (before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
        before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
        std::equal(before.c_cc, before.c_cc + NCCS, after.c_cc))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "local modes " << std::hex << before.c_lflag << " became " << after.c_lflag;
}

// A quit signal in the program's first moments, while its terminal is being
// made raw and before the signals are watched, waits for the watch: the run
// ends through its shut-down like any other. Each run sends SIGTERM a little
// later after the program's first line.
TEST_F(FrontisTest, AnEarlySignalEndsTheRunThroughItsShutDown) {
    for (int delayUs : {0, 0, 0, 0, 50, 100, 200, 300, 500, 1000, 2000, 5000, 20000, 100000}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayUs) + " us after the banner");
        FrontisProcess program(setup({}, FrontisProcess::Input::Terminal));
        termios before{};
        ASSERT_EQ(tcgetattr(program.terminal(), &before), 0);
        ASSERT_TRUE(program.waitForErr(kBanner, 1, 90s, 20us)) << program.err();
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        program.signal(SIGTERM);
        Finished const result = program.wait();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(count(result.err, "Caught signal 15\n"), 1) << result.err;
        termios after{};
        ASSERT_EQ(tcgetattr(program.terminal(), &after), 0);
        EXPECT_TRUE(sameSettings(before, after));
    }
}

// Streams whose reader has gone (`frontis --debug | head -c 5` once head has
// ended): writes to them fail, and the program goes on and ends as usual.
TEST_F(FrontisTest, ClosedOutputStreamsDoNotEndTheProgram) {
    using Output = FrontisProcess::Output;
    for (std::string const option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        FrontisProcess::Setup closed = setup({option});
        closed.out = closed.err = Output::ClosedPipe;
        FrontisProcess program(closed);
        EXPECT_EQ(program.wait().status, 1);
    }

    // The status line goes to a closed standard output; the messages go on.
    {
        FrontisProcess::Setup closed = setup({"--fake", "--debug"});
        closed.out = Output::ClosedPipe;
        FrontisProcess program(closed);
        snapshot(program);
        // The status line is written once a second: frames after this wait write it.
        std::this_thread::sleep_for(1500ms);
        snapshot(program);
        snapshot(program);
        program.keys("\x1b");
        Finished const result = program.wait();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("GL error"), std::string::npos) << result.err;
    }

    // Both closed: the log, the snapshots' messages and the status line all
    // fail to be written; the snapshot itself is saved, and SIGTERM ends the run.
    FrontisProcess::Setup closed = setup({"--fake", "--debug"});
    closed.out = closed.err = Output::ClosedPipe;
    FrontisProcess program(closed);
    std::filesystem::path const saved = work.path() / "frontis.ppm";
    for (int i = 0; i < 2; ++i) {
        std::filesystem::remove(saved);
        program.keys("\n");
        ASSERT_TRUE(
            testkit::eventually([&] { return std::filesystem::exists(saved) || !program.running(); }, 60s));
        ASSERT_TRUE(program.running());
        std::this_thread::sleep_for(1500ms);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait().status, 0);
}

// A layout of our own: the home page shows a server value, the menu edits
// another and runs both actions.
constexpr char kSessionLayout[] = R"(<pages>
  <page name="home">
    <rect x="0" y="0" w="1024" h="100" fill="#000000"/>
    <text x="10" y="60" size="30" fill="#ffffff">{{dev.title}}</text>
  </page>
  <page name="menu">
    <rect x="0" y="0" w="1024" h="100" fill="#000000"/>
    <menu>
      <item x="10" y="10" property="dev.brightness" step="1" min="0" max="10" default="true">
        <text x="+5" y="+30" size="20" fill="#ffffff">{{dev.brightness}}</text>
      </item>
      <item x="300" y="10" action="ipAddress" args="false 10.1.2.3 255.255.255.0">
        <text x="+5" y="+30" size="20" fill="#ffffff">Apply</text>
      </item>
      <item x="600" y="10" action="restoreDefaults" args="true">
        <text x="+5" y="+30" size="20" fill="#ffffff">Reset</text>
      </item>
    </menu>
  </page>
</pages>
)";

TEST_F(FrontisTest, SessionWithServerEncoderAndFpga) {
    addOperatingFpga();
    std::ofstream(work.path() / "session.pages.xml") << kSessionLayout;
    ScriptedPeer peer;
    // One input, captured into slot 1.
    peer.answer("state", ScriptedPeer::Answer::Reply, packed([](Packer& p) {
                    p.pack_map(1);
                    p.pack("dev");
                    p.pack_map(2);
                    p.pack("brightness");
                    p.pack(5);
                    p.pack("ingest");
                    p.pack_map(1);
                    p.pack("inputs");
                    p.pack_map(1);
                    p.pack("sdi1");
                    p.pack_map(6);
                    p.pack("w");
                    p.pack(64);
                    p.pack("h");
                    p.pack(32);
                    p.pack("format");
                    p.pack("RGB rec709 full 8bpc");
                    p.pack("eotf");
                    p.pack("sdr");
                    p.pack("previewSlot");
                    p.pack(1);
                    p.pack("valid");
                    p.pack(true);
                }));
    // Red over blue, then green over white.
    writePreview(1, 64, 32, [](int, int y) { return std::uint16_t(y < 16 ? 0xF800 : 0x001F); });
    MovingDoneCount fpga(tree, registerBlock + 0x150);
    rotarytest::FakeBoard board;
    board.versionReply = [](int) { return std::string("2.5\n"); };
    board.start();

    FrontisProcess program(setup({"--server", peer.server(), "--rotary-serial", board.path(), "--layout",
                                  (work.path() / "session.pages.xml").string(), "-v", "--debug"}));
    ASSERT_TRUE(peer.nextOf("state", 60s)) << program.err();
    ASSERT_TRUE(program.waitForErr("[RPC] Connected to server")) << program.err();
    ASSERT_TRUE(board.waitForVersionRequests(2));

    // The page shows the title only once the server has sent it. Both
    // snapshots may be taken before the first frame is presented, and then
    // show a surface never drawn: a status line comes after frames have ended.
    snapshot(program);
    ASSERT_TRUE(nextStatusLine(program));
    PpmImage const empty = snapshot(program);
    EXPECT_EQ(empty.width, 1024);
    EXPECT_EQ(empty.height, 100);
    EXPECT_EQ(empty.inkCount(0, 0, 1024, 100, 0), 0);
    // The capture shows the input once it is bound and its slot refreshed
    // (each after a delay).
    ASSERT_TRUE(snapshotsUntilSaved(program, "lcd_preview1.ppm")) << program.err();
    previewSaved = "Saved lcd_preview1.ppm";
    PpmImage const captured = PpmImage::read(work.path() / "lcd_preview1.ppm");
    EXPECT_EQ(captured.width, 64);
    EXPECT_EQ(captured.height, 32);
    EXPECT_EQ(captured.at(10, 5), 0xFF0000u);
    EXPECT_EQ(captured.at(50, 30), 0x0000FFu);
    peer.push("update", packed([](Packer& p) {
                  p.pack_map(1);
                  p.pack("dev");
                  p.pack_map(1);
                  p.pack("title");
                  p.pack("Panel");
              }));
    EXPECT_TRUE(testkit::eventually([&] { return snapshot(program).inkCount(0, 0, 400, 100, 0) > 100; }));

    // Knob lines; two snapshots make sure a frame has read each state.
    auto knob = [&](int step, bool pressed) {
        board.send("**" + std::to_string(step) + (pressed ? " 0\n" : " 1\n"));
        ASSERT_TRUE(board.waitUntilRead());
        snapshot(program);
        snapshot(program);
    };
    auto press = [&] {
        knob(0, true);
        knob(0, false);
    };
    press(); // opens the menu on its first item
    press(); // edits the value
    knob(1, false);
    press(); // ends the edit
    auto const set = peer.nextOf("set");
    ASSERT_TRUE(set) << program.err();
    EXPECT_EQ(paramsText(*set), R"({"dev":{"brightness":6}})");

    knob(1, false);
    press();
    auto const address = peer.nextOf("ipAddress");
    ASSERT_TRUE(address) << program.err();
    EXPECT_EQ(paramsText(*address), R"({"dhcp":false,"ipAddress":"10.1.2.3","ipSubnet":"255.255.255.0"})");
    knob(1, false);
    press();
    auto const reset = peer.nextOf("factoryDefaults");
    ASSERT_TRUE(reset) << program.err();
    EXPECT_EQ(paramsText(*reset), R"({"restoreDefaults":true,"keepIp":true})");

    // The LCD output drops: after a pause the program starts it again. The
    // program rewrites the register when it pulses its bits, so the drop is
    // repeated until it is seen.
    ASSERT_TRUE(testkit::eventually(
        [&] {
            setLcdRegister(false);
            return program.waitForErr("PL needs re-initialization ...\n", 1, 100ms);
        },
        60s))
        << program.err();
    ASSERT_TRUE(program.waitForErr("Re-initializing ...\n")) << program.err();
    EXPECT_TRUE(testkit::eventually([&] { return lcdEnabled(); }));
    // The capture goes on after the restart.
    writePreview(1, 64, 32, [](int, int y) { return std::uint16_t(y < 16 ? 0x07E0 : 0xFFFF); });
    EXPECT_TRUE(testkit::eventually([&] {
        snapshot(program);
        PpmImage const image = PpmImage::read(work.path() / "lcd_preview1.ppm");
        return image.at(10, 5) == 0x00FF00u && image.at(50, 30) == 0xFFFFFFu;
    }));

    // The server's own request ends the program, the last frame in that colour.
    peer.push("factoryDefaults", std::string("\x80"), 7);
    Finished const result = program.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count(result.err, "[RPC] onFactoryDefaults\n"), 1) << result.err;
    EXPECT_EQ(result.err.find("GL error"), std::string::npos) << result.err;
    // 0x3D1300 in RGB565, each channel rounded to its nearest step.
    std::uint16_t const expected = std::uint16_t((61 * 31 + 127) / 255 << 11 | (19 * 63 + 127) / 255 << 5);
    std::string const page = tree.readBytes("/dev/udmabuf_lcd", 0, 1024 * 100 * 2);
    int wrong = 0;
    for (std::size_t i = 0; i < page.size(); i += 2)
        wrong += (std::uint16_t(std::uint8_t(page[i])) | std::uint16_t(std::uint8_t(page[i + 1])) << 8) !=
                 expected;
    EXPECT_EQ(wrong, 0);
}

} // namespace
