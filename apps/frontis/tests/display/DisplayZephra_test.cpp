/*
 * Drives DisplayZephra against a FakeSystemTree holding the udmabuf device and its sysfs files,
 * and against a recording register accessor behind the FPGA register map. The DisplayTest fixture
 * builds both for each test. FakeFpga plays the device side, offering pages and capturing each
 * finished frame, while the test draws with GL clears and calls present(). Checks read back the
 * LCD buffer bytes, the stores to the LCD register filtered to chosen bits, the sysfs sync files
 * and GL's error state. ScriptedContext replaces the GL context to feed input events, dictate the
 * frame size or make present fail.
 */
#include <display/DisplayZephra.h>

#include "FakeFpga.h"

#include <diagnostics/UsecTimer.h>
#include <gl/GlApi.h>
#include <gl/GlLoader.h>

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/RecordingRegisterAccessor.h>
#include <fpgatest/errorOf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fpgatest::errorOf;
using fpgatest::RecordingRegisterAccessor;
using Access = RecordingRegisterAccessor::Access;
using Kind = RecordingRegisterAccessor::Kind;

// Bit masks within the LCD register word as these tests read and set them; the knob count sits
// from bit 11 up, as KnobComesFromTheRegisterFields shows.
constexpr std::uint32_t lcdRegister = 0x158;
constexpr std::uint32_t enableA = 1u << 1, enableB = 1u << 2, pageAck = 1u << 3, frameDone = 1u << 4;
constexpr std::uint32_t pageValid = 1u << 5, lcdReset = 1u << 9, button = 1u << 10;
// One 1024 x 100 frame at two bytes per pixel is 204800 bytes, well inside one page.
constexpr std::size_t lcdFrameBytes = 1024 * 100 * 2;
// Byte offset of the second LCD page, 1048576 bytes (1 MiB) into the 2 MiB buffer; the first page
// starts at 0.
constexpr std::uint32_t page1 = 0x100000;

// The stores of the LCD register, reduced to the bits of the given fields.
std::vector<std::uint32_t> storedBits(RecordingRegisterAccessor const& accessor, std::uint32_t fields) {
    std::vector<std::uint32_t> result;
    // Loads and stores to other registers are skipped, so the result lists only this register's
    // writes, in order.
    for (Access const& a : accessor.stores())
        if (a.offset == lcdRegister)
            result.push_back(a.value & fields);
    return result;
}

// Also turns scissoring off, so the whole surface is cleared even right after fillRows.
void clearTo(float r, float g, float b) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Paints rows y to y+rows-1 across the full 1024-pixel width, then turns scissoring off again.
void fillRows(int y, int rows, float r, float g, float b) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, y, 1024, rows);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// A root with the FPGA's register block and a 2 MiB LCD buffer, and the
// register map over the recording accessor.
class DisplayTest : public ::testing::Test {
protected:
    // GL entry points are loaded once for the suite, before any display is built.
    static void SetUpTestSuite() { loadGlLibraries(); }

    void SetUp() override {
        tree.addUioDevice();
        // 0x200000 bytes is exactly two pages, the size BufferChecks shows the display accepts.
        tree.addUdmabuf("udmabuf_lcd", 0x200000);
        // The accessor is shared with the register map, so the test sees every access the display
        // makes and can set register values itself.
        registers = std::make_unique<FpgaRegisters>("80000000.shm", tree.root(), accessor);
    }

    // An empty buffer name builds a display that never reads back; fake asks for the larger 1024 x
    // 768 frame.
    std::unique_ptr<DisplayZephra> makeDisplay(std::string const& buffer = "udmabuf_lcd", bool fake = false) {
        return std::make_unique<DisplayZephra>(registers.get(), buffer, fake, tree.root());
    }

    // Gives the LCD register a value from the device side, the value the display's next read sees.
    void setLcdWord(std::uint32_t word) { accessor->deviceWrite(lcdRegister, word); }

    std::string lcdBytes(std::uint64_t offset, std::size_t length) const {
        return tree.readBytes("/dev/udmabuf_lcd", offset, length);
    }

    fpgatest::FakeSystemTree tree;
    std::shared_ptr<RecordingRegisterAccessor> accessor = std::make_shared<RecordingRegisterAccessor>();
    std::unique_ptr<FpgaRegisters> registers;
};

TEST_F(DisplayTest, HandsEachFrameToThePageTheFpgaOffers) {
    // Construction clears the buffer: old contents must not reach the LCD.
    tree.writeBytes("/dev/udmabuf_lcd", 0, std::string(0x200000, '\xEE'));
    auto display = makeDisplay();
    EXPECT_EQ(lcdBytes(0, 0x200000), std::string(0x200000, '\0'));
    EXPECT_EQ(tree.readFile("/sys/class/udmabuf/udmabuf_lcd/sync_direction"), "2");
    ASSERT_EQ(display->width(), 1024);
    ASSERT_EQ(display->height(), 100);

    // Accesses made during construction are dropped, so storedBits below sees only the three
    // presents.
    accessor->clearAccesses();
    // The timers count calls: one hand-off per present, and one read-back per frame actually read
    // back.
    UsecTimer handoff("lcdPgValid"), readback("readPixels");
    FakeFpga fpga(*accessor, tree, "udmabuf_lcd", lcdFrameBytes);
    ASSERT_TRUE(fpga.waitForFrames(0));

    // Not read back: the page keeps the zeros of the restart.
    clearTo(1, 0, 0);
    display->present(&handoff, &readback);
    ASSERT_TRUE(fpga.waitForFrames(1));

    // GL's row 0 comes first in memory; the canvas draws flipped on the FPGA,
    // so that is the picture's top row.
    clearTo(1, 1, 1);
    fillRows(0, 1, 1, 0, 0);
    fillRows(1, 1, 0, 1, 0);
    fillRows(2, 1, 0, 0, 1);
    // 128 of 255 in each channel becomes 0x8410 in RGB565. 128 >> 3 = 16 for red and blue and 128
    // >> 2 = 32 for green, so 16 << 11 | 32 << 5 | 16.
    fillRows(3, 1, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f);
    fillRows(99, 1, 0, 0, 0);
    display->present(&handoff, &readback);
    ASSERT_TRUE(fpga.waitForFrames(2));

    clearTo(0, 0, 1);
    display->present(&handoff, &readback);
    ASSERT_TRUE(fpga.waitForFrames(3));

    std::vector<FakeFpga::Frame> const frames = fpga.frames();
    EXPECT_EQ(fpga.errors(), std::vector<std::string>());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].page, 0u);
    EXPECT_EQ(frames[0].pixels, std::vector<std::uint16_t>(1024 * 100, 0));

    EXPECT_EQ(frames[1].page, 1u);
    std::vector<std::uint16_t> const& second = frames[1].pixels;
    struct {
        int row;
        std::uint16_t rgb565;
    } const rows[] = {{0, 0xF800}, {1, 0x07E0}, {2, 0x001F}, {3, 0x8410}, {50, 0xFFFF}, {99, 0x0000}};
    for (auto const& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        // Only the first and last pixel of each row are checked; row 50 keeps the white of
        // clearTo(1, 1, 1).
        EXPECT_EQ(second[std::size_t(r.row) * 1024], r.rgb565);
        EXPECT_EQ(second[std::size_t(r.row) * 1024 + 1023], r.rgb565);
    }
    // The second page's frame did not spill into the first page.
    EXPECT_EQ(frames[2].page, 0u);
    EXPECT_EQ(frames[2].pixels, std::vector<std::uint16_t>(1024 * 100, 0x001F));
    // The red top row opens page 1, stored little-endian: 0xF800 as bytes 00 F8.
    EXPECT_EQ(lcdBytes(page1, 4), std::string("\x00\xF8\x00\xF8", 4));

    // Each present: acknowledge, then frame done, each a set and a clear.
    std::vector<std::uint32_t> const onePresent = {pageAck, 0, frameDone, 0};
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), onePresent.begin(), onePresent.end());
    EXPECT_EQ(storedBits(*accessor, pageAck | frameDone), expected);

    // Three hand-offs but two read-backs, because the first frame after construction is not read
    // back. Each read-back adds one "1" to sync_for_device, hence "11".
    EXPECT_EQ(handoff.count.load(), 3);
    EXPECT_EQ(readback.count.load(), 2);
    EXPECT_EQ(tree.readFile("/sys/class/udmabuf/udmabuf_lcd/sync_for_device"), "11");
}

TEST_F(DisplayTest, ARefusedReadBackLeavesThePageAndTheHandshakeGoesOn) {
    auto display = makeDisplay();
    FakeFpga fpga(*accessor, tree, "udmabuf_lcd", lcdFrameBytes);
    ASSERT_TRUE(fpga.waitForFrames(0));
    // Not read back, then red into page 1 and green into page 0.
    struct {
        float r, g;
    } const firstFrames[] = {{1, 0}, {1, 0}, {0, 1}};
    for (auto const& frame : firstFrames) {
        clearTo(frame.r, frame.g, 0);
        display->present();
        // The frame count to wait for is the case's index plus one, taken from its address in the
        // array.
        ASSERT_TRUE(fpga.waitForFrames(std::size_t(&frame - firstFrames + 1)));
    }
    std::string const syncs = tree.readFile("/sys/class/udmabuf/udmabuf_lcd/sync_for_device");
    EXPECT_EQ(syncs, "11");

    // A blue frame drawn, then a frame buffer bound that GL cannot read from.
    clearTo(0, 0, 1);
    // A new framebuffer object with no attachment is incomplete and cannot be read from, so the
    // read-back inside present fails.
    GLuint empty = 0;
    glGenFramebuffers(1, &empty);
    glBindFramebuffer(GL_FRAMEBUFFER, empty);
    ::testing::internal::CaptureStderr();
    display->present();
    std::string const err = ::testing::internal::GetCapturedStderr();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &empty);
    ASSERT_TRUE(fpga.waitForFrames(4));

    // The error is reported once, as the read-back's.
    std::string const tail = " @ display_zephra:154\n";
    EXPECT_EQ(err.rfind("GL error ", 0), 0u) << err;
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    // A single newline means a single error line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Page 1 still holds its red frame and the device was told of no change;
    // the FPGA still got its acknowledgement and frame done.
    std::vector<FakeFpga::Frame> frames = fpga.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].page, 1u);
    EXPECT_EQ(frames[3].pixels, std::vector<std::uint16_t>(1024 * 100, 0xF800));
    EXPECT_EQ(tree.readFile("/sys/class/udmabuf/udmabuf_lcd/sync_for_device"), syncs);
    EXPECT_EQ(fpga.errors(), std::vector<std::string>());
    // No GL error may be left pending for later calls.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The next frame is read back again.
    clearTo(0, 0, 1);
    display->present();
    ASSERT_TRUE(fpga.waitForFrames(5));
    frames = fpga.frames();
    EXPECT_EQ(frames[4].page, 0u);
    EXPECT_EQ(frames[4].pixels, std::vector<std::uint16_t>(1024 * 100, 0x001F));
    // The next read-back succeeds into page 0 and adds one more "1" to the sync file.
    EXPECT_EQ(tree.readFile("/sys/class/udmabuf/udmabuf_lcd/sync_for_device"), syncs + "1");
}

// No FakeFpga runs here, so no page is ever offered. Each present waits at least 200 ms, then
// still stores the acknowledgement and frame done.
TEST_F(DisplayTest, APageNeverOfferedEndsTheWaitAfter200Ms) {
    auto display = makeDisplay();
    accessor->clearAccesses();
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("present " + std::to_string(frame));
        clearTo(0, 1, 0);
        auto const start = std::chrono::steady_clock::now();
        display->present();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(storedBits(*accessor, pageAck | frameDone),
              (std::vector<std::uint32_t>{pageAck, 0, frameDone, 0, pageAck, 0, frameDone, 0}));
    // Page select reads 0: the second frame went to the first page.
    EXPECT_EQ(lcdBytes(0, 4), std::string("\xE0\x07\xE0\x07", 4));
    EXPECT_EQ(lcdBytes(page1, 4), std::string(4, '\0'));
}

// Construction and reinit each store lcdReset, then clear it, with two more stores carrying none
// of the masked bits. Each present between them still sets and clears pageAck and frameDone. No
// buffer is read, so the two bytes written beforehand stay untouched.
TEST_F(DisplayTest, WithoutABufferTheHandshakeRunsWithoutReadBack) {
    tree.writeBytes("/dev/udmabuf_lcd", 0, "\x12\x34");
    setLcdWord(pageValid);
    auto display = makeDisplay("");
    display->present();
    display->present();
    display->reinit();
    EXPECT_EQ(storedBits(*accessor, pageAck | frameDone | lcdReset),
              (std::vector<std::uint32_t>{lcdReset, 0, 0, 0, pageAck, 0, frameDone, 0, pageAck, 0, frameDone,
                                          0, lcdReset, 0, 0, 0}));
    EXPECT_EQ(lcdBytes(0, 2), "\x12\x34");
}

// reinit zeroes the whole 2 MiB buffer, both ends included, then sets and clears lcdReset and sets
// enableA before adding enableB.
TEST_F(DisplayTest, ReinitClearsTheBufferThenRestartsTheLcd) {
    auto display = makeDisplay();
    tree.writeBytes("/dev/udmabuf_lcd", 0x1FFFFE, "\xAB\xCD");
    tree.writeBytes("/dev/udmabuf_lcd", 0, "\xAB\xCD");
    // The LCD output has dropped out.
    setLcdWord(0);
    accessor->clearAccesses();
    display->reinit();
    EXPECT_EQ(lcdBytes(0, 0x200000), std::string(0x200000, '\0'));
    EXPECT_EQ(storedBits(*accessor, lcdReset | enableA | enableB),
              (std::vector<std::uint32_t>{lcdReset, 0, enableA, enableA | enableB}));
}

TEST_F(DisplayTest, NeedsReinitOnlyWhenBothEnablesReadZero) {
    auto display = makeDisplay();
    struct {
        std::uint32_t word;
        bool needed;
    } const cases[] = {{0, true}, {enableA, false}, {enableB, false}, {enableA | enableB, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        setLcdWord(c.word);
        EXPECT_EQ(display->needsReinit(), c.needed);
    }
}

// Position is 63 minus the count written at bit 11 (count 20 gives 43), and pressed is true when
// the button bit reads clear.
TEST_F(DisplayTest, KnobComesFromTheRegisterFields) {
    auto display = makeDisplay("");
    struct {
        std::uint32_t count;
        bool buttonBit;
        std::int32_t position;
        bool pressed;
    } const cases[] = {
        {0, false, 63, true}, {63, true, 0, false}, {20, true, 43, false}, {1, false, 62, true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.count);
        setLcdWord(c.count << 11 | (c.buttonBit ? button : 0) | enableA | enableB);
        EXPECT_EQ(display->rotaryPosition(), c.position);
        EXPECT_EQ(display->rotaryPressed(), c.pressed);
    }
}

// A buffer one byte short of two pages, or one whose size file is missing, is refused. A missing
// device node fails on open, with the system message appended straight after the quoted path.
TEST_F(DisplayTest, BufferChecks) {
    struct {
        char const* name;
        std::uint64_t size; // 0: no buffer at all
        bool removeSizeFile;
        char const* error;
    } const cases[] = {
        {"exact", 0x200000, false, "(no exception)"},
        {"one byte short", 0x1FFFFF, false, "LCD buffer too small?"},
        {"unknown size", 0x200000, true, "LCD buffer too small?"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tree.addUdmabuf("udmabuf_test", c.size);
        if (c.removeSizeFile)
            std::filesystem::remove(tree.path("/sys/class/udmabuf/udmabuf_test/size"));
        EXPECT_EQ(errorOf([&] { makeDisplay("udmabuf_test"); }), c.error);
    }
    tree.addUdmabuf("udmabuf_nodev", 0x200000);
    std::filesystem::remove(tree.path("/dev/udmabuf_nodev"));
    EXPECT_EQ(errorOf([&] { makeDisplay("udmabuf_nodev"); }),
              "Failed to open '" + tree.path("/dev/udmabuf_nodev") + "'No such file or directory");
}

// 1024 * 768 * 2 = 1572864 bytes exceeds a page of 1048576. The refusal is an std::out_of_range.
TEST_F(DisplayTest, AFrameLargerThanAPageIsRefused) {
    // 1024 x 768 x 2 bytes would run past the second page, and the buffer.
    EXPECT_EQ(errorOf([&] { makeDisplay("udmabuf_lcd", true); }),
              "LCD frame of 1024 x 768 pixels does not fit one LCD page of 1048576 bytes");
    EXPECT_THROW(makeDisplay("udmabuf_lcd", true), std::out_of_range);
    // Nothing is read back without a buffer, so nothing can overrun.
    auto display = makeDisplay("", true);
    EXPECT_EQ(display->height(), 768);
}

// With null registers the display renders off-screen at 1024 x 100, polling reports it still
// running, and the knob reads position 0, not pressed.
TEST(DisplayWithoutRegisters, RendersOffScreenAndTouchesNoDevice) {
    loadGlLibraries();
    fpgatest::FakeSystemTree tree;
    DisplayZephra display(nullptr, "udmabuf_lcd", false, tree.root());
    EXPECT_FALSE(display.hasRegisters());
    EXPECT_FALSE(display.needsReinit());
    EXPECT_EQ(display.width(), 1024);
    EXPECT_EQ(display.height(), 100);
    display.present();
    EXPECT_TRUE(display.pollEvents());
    EXPECT_EQ(display.rotaryPosition(), 0);
    EXPECT_FALSE(display.rotaryPressed());
}

// A context that reports scripted events and records what the display asks.
class ScriptedContext : public GlContextBase {
public:
    // The events one pollEvents call passes to the display, as (code, state) pairs, and the value
    // that call returns.
    struct Script {
        std::vector<std::pair<int, bool>> events;
        bool result = true;
    };

    ScriptedContext(std::int32_t width, std::int32_t height, std::vector<Script>* scripts)
        : width_(width), height_(height), scripts_(scripts) {}

    // Records the size asked for in the static fields, and replaces it only when the context was
    // built with a positive width.
    void init(std::int32_t& width, std::int32_t& height) override {
        askedWidth = width;
        askedHeight = height;
        if (width_ > 0) {
            width = width_;
            height = height_;
        }
    }
    // Each call consumes the front script, so the vector must hold one script for every call made.
    // Every event is passed with the character 'x'.
    bool pollEvents(EventHandler const& handler) override {
        Script const script = scripts_->front();
        scripts_->erase(scripts_->begin());
        for (auto const& [event, state] : script.events)
            handler(Event(event), 'x', state);
        return script.result;
    }
    void present() override {
        if (failPresent)
            throw std::runtime_error("scan-out failed");
    }

    // Static, so tests can read the last asked size after the context has been moved into a
    // display.
    static inline std::int32_t askedWidth = 0, askedHeight = 0;
    bool failPresent = false;

private:
    std::int32_t width_, height_;
    std::vector<Script>* scripts_;
};

// Per the script's notes, codes 4 and 5 step the knob down and up on press only, wrapping within 0
// to 63. Code 2 sets and clears pressed, and code 1 ends the run for its own call only. A false
// result from the context also ends it.
TEST(DisplayEvents, KnobAndButtonFromContextEvents) {
    using Script = ScriptedContext::Script;
    std::vector<Script> scripts = {
        {{{4, true}}},              // down from 0 wraps to 63
        {{{5, true}}},              // up from 63 wraps to 0
        {{{5, true}, {5, true}}},   // 2
        {{{4, false}, {5, false}}}, // releases of a step do nothing
        {{{2, true}}},              // pressed
        {{{3, true}, {6, true}}},   // unknown codes do nothing
        {{{2, false}, {1, false}}}, // released, and quit
        {{}},                       // quit counted for its call only
        {{}, false},                // the context itself asks to end
    };
    struct {
        bool running;
        std::int32_t position;
        bool pressed;
    } const expected[] = {{true, 63, false}, {true, 0, false}, {true, 2, false},
                          {true, 2, false},  {true, 2, true},  {true, 2, true},
                          {false, 2, false}, {true, 2, false}, {false, 2, false}};
    DisplayZephra display(std::make_unique<ScriptedContext>(0, 0, &scripts), nullptr, "", false);
    for (auto const& e : expected) {
        SCOPED_TRACE(&e - expected);
        EXPECT_EQ(display.pollEvents(), e.running);
        EXPECT_EQ(display.rotaryPosition(), e.position);
        EXPECT_EQ(display.rotaryPressed(), e.pressed);
    }
}

// A fake display asks for 1024 x 768 and a real one for 1024 x 100. A mode's 800 x 480 (768000
// bytes) fits a page; 1366 x 768 (2098176 bytes) does not.
TEST_F(DisplayTest, TheContextSetsTheFrameSize) {
    std::vector<ScriptedContext::Script> none;
    DisplayZephra fake(std::make_unique<ScriptedContext>(0, 0, &none), nullptr, "", true);
    EXPECT_EQ(ScriptedContext::askedWidth, 1024);
    EXPECT_EQ(ScriptedContext::askedHeight, 768);

    // A display mode's size replaces the wanted one, and is checked against a page.
    DisplayZephra mode(std::make_unique<ScriptedContext>(800, 480, &none), registers.get(), "udmabuf_lcd",
                       false, tree.root());
    EXPECT_EQ(ScriptedContext::askedHeight, 100);
    EXPECT_EQ(mode.width(), 800);
    EXPECT_EQ(mode.height(), 480);
    EXPECT_EQ(errorOf([&] {
                  DisplayZephra large(std::make_unique<ScriptedContext>(1366, 768, &none), registers.get(),
                                      "udmabuf_lcd", false, tree.root());
              }),
              "LCD frame of 1366 x 768 pixels does not fit one LCD page of 1048576 bytes");
}

// present throws the context's error before touching the registers, so no access of any kind is
// recorded.
TEST_F(DisplayTest, AFailedPresentLeavesTheRegistersAlone) {
    std::vector<ScriptedContext::Script> none;
    auto context = std::make_unique<ScriptedContext>(0, 0, &none);
    ScriptedContext* scripted = context.get();
    DisplayZephra display(std::move(context), registers.get(), "", false, tree.root());
    accessor->clearAccesses();
    scripted->failPresent = true;
    EXPECT_EQ(errorOf([&] { display.present(); }), "scan-out failed");
    EXPECT_TRUE(accessor->accesses().empty());
}

} // namespace
