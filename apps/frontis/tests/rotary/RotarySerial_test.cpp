#include <rotary/RotarySerial.h>

#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/StoreTest.h>
#include <proptest/WaitForFlush.h>
#include <rotarytest/FakeBoard.h>
#include <testkit/Eventually.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>

namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;

using rotarytest::FakeBoard;
using testkit::eventually;

// The race the streaming test looks for is rare: many runs make it likely.
constexpr int kStreamingRuns = 40;

class RotarySerialTest : public proptest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        version = store->root->getOrCreateChild("_local", {})
                      ->getOrCreateChild("lcdVersion", makePropertyData(std::nan("")));
        ASSERT_TRUE(proptest::waitForFlush(*store));
    }

    // The encoder goes first; the store fixture then meets the pool thread
    // before the log capture goes.
    void TearDown() override {
        encoder.reset();
        StoreTest::TearDown();
    }

    void create() { encoder = RotarySerial::create(ThreadPool::ioContext(), board.path(), version); }

    // A board that answers "1.2" to every version request; returns once the
    // handshake has published it and knob lines are being read.
    void startReading() {
        board.versionReply = [](int) { return "1.2\n"; };
        board.start();
        create();
        ASSERT_TRUE(log.waitFor("[LcdSerial] 1.2"));
    }

    // Sends bytes, then a line that is no knob line, and waits until the
    // encoder has taken that line: everything before it has been applied.
    void feed(std::string const& bytes) { feed(board, bytes); }
    void feed(FakeBoard& to, std::string const& bytes) {
        std::string const marker = "sync" + std::to_string(++syncs_);
        to.send(bytes + marker + "\n");
        ASSERT_TRUE(log.waitFor("[LcdSerial] -> " + marker)) << "after " << bytes;
    }

    // The published version, or "-" while the property holds no text.
    std::string versionText() const {
        auto value = version->value();
        return value && value->type() == 's' ? value->toString() : "-";
    }

    zarn::test::LogCapture log;
    FakeBoard board;
    IntrusivePtr<Property> version;
    std::shared_ptr<RotarySerial> encoder;
    int syncs_ = 0;
};

TEST_F(RotarySerialTest, KnobLinesMoveThePositionAndSetTheButton) {
    // No handshake runs on an encoder built without create(): the test applies lines itself.
    RotarySerial direct(ThreadPool::ioContext(), board.path());
    struct Case {
        char const* line;
        int position; // from 10, released
        bool pressed;
    } const cases[] = {
        {"**3 1", 13, false},
        {"**-1 0", 9, true},
        {"**0 0", 10, true},
        {"**-100 1", 38, false},
        {"**-10 1", 0, false},
        {"**54 1", 0, false},
        {"**-0 0", 10, true},
        {"**007 9", 17, false},
        {"**64 5", 10, false},
        {"**9223372036854775807 1", 9, false},  // 2^63 - 1 is 63 modulo 64
        {"**-9223372036854775808 0", 10, true}, // -2^63 is 0 modulo 64
        // Not knob lines: nothing changes.
        {" **3 0", 10, false},
        {"**+3 0", 10, false},
        {"**3  0", 10, false},
        {"**3 00", 10, false},
        {"**3 0x", 10, false},
        {"*3 0", 10, false},
        {"**3", 10, false},
        {"**3 ", 10, false},
        {"**- 0", 10, false},
        {"** 3 0", 10, false},
        {"**3\t0", 10, false},
        {"", 10, false},
        // Beyond 64 bits: dropped with a log line.
        {"**9223372036854775808 0", 10, false},
        {"**-9223372036854775809 0", 10, false},
        {"**123456789012345678901234567890 0", 10, false},
    };
    for (auto const& c : cases) {
        direct.position = 10;
        direct.pressed = false;
        direct.parseRotaryLine(c.line);
        EXPECT_EQ(direct.position.load(), c.position) << c.line;
        EXPECT_EQ(direct.pressed.load(), c.pressed) << c.line;
    }
    EXPECT_EQ(log.severityOf("[LcdSerial] Knob step out of range: **9223372036854775808 0"), 2);
    EXPECT_EQ(log.count("[LcdSerial] Knob step out of range: **123456789012345678901234567890 0"), 1);

    for (char digit = '1'; digit <= '9'; ++digit) {
        direct.pressed = true;
        direct.parseRotaryLine(std::string("**0 ") + digit);
        EXPECT_FALSE(direct.pressed) << digit;
    }
}

TEST_F(RotarySerialTest, PositionWrapsModulo64) {
    RotarySerial direct(ThreadPool::ioContext(), board.path());
    EXPECT_EQ(direct.position.load(), 0);
    EXPECT_FALSE(direct.pressed.load());
    direct.parseRotaryLine("**-1 1");
    EXPECT_EQ(direct.position.load(), 63);
    direct.parseRotaryLine("**1 1");
    EXPECT_EQ(direct.position.load(), 0);
    direct.parseRotaryLine("**2147483647 1");
    EXPECT_EQ(direct.position.load(), 63);
    direct.parseRotaryLine("**2147483647 1");
    EXPECT_EQ(direct.position.load(), 62);
}

TEST_F(RotarySerialTest, HandshakePublishesTheVersionOnceAsALocalChange) {
    std::vector<std::pair<std::string, ChangeOrigin>> seen;
    std::mutex seenMutex;
    version->addObserver([&](IntrusivePtr<PropertyDataBase> const& value, ChangeOrigin origin) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.emplace_back(value ? value->toString() : "<none>", origin);
    });
    // The opening is answered with lines that the drain must swallow.
    board.openingReply = "boot\r\n**5 0\nready\n";
    startReading();

    EXPECT_EQ(board.received().substr(0, 9), "\rver\rver\r");
    EXPECT_TRUE(eventually([&] { return versionText() == "1.2"; }));
    EXPECT_EQ(log.severityOf("[LcdSerial] 1.2"), 4);
    EXPECT_EQ(log.severityOf("[LcdSerial] <- \r"), 5);
    EXPECT_EQ(log.count("[LcdSerial] <- ver\r"), 2);
    EXPECT_EQ(log.severityOf("[LcdSerial] -> boot"), 5);
    // A knob line during the handshake is logged but not applied.
    EXPECT_EQ(log.count("[LcdSerial] -> **5 0"), 1);
    EXPECT_EQ(encoder->position.load(), 0);
    EXPECT_FALSE(encoder->pressed.load());

    feed("**3 1\n");
    EXPECT_EQ(encoder->position.load(), 3);
    ASSERT_TRUE(proptest::waitForFlush(*store));
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, ChangeOrigin>>{{"1.2", ChangeOrigin::program}}));
    EXPECT_EQ(log.count("[LcdSerial] 1.2"), 1);
}

TEST_F(RotarySerialTest, AnEqualVersionIsNotStoredAgain) {
    version->assign(makePropertyData(std::string("1.2")), ChangeOrigin::program);
    ASSERT_TRUE(proptest::waitForFlush(*store));
    PropertyDataBase const* before = version->value().get();
    startReading();
    feed(""); // the handshake has ended
    ASSERT_TRUE(proptest::waitForFlush(*store));
    EXPECT_EQ(version->value().get(), before);
}

TEST_F(RotarySerialTest, FailedHandshakesPublishNothingAndStillReadKnobLines) {
    struct Case {
        char const* name;
        std::function<std::string(int)> reply;
    } const cases[] = {
        {"question mark", [](int) { return "?\n"; }},
        {"two different answers", [](int n) { return "v" + std::to_string(n) + "\n"; }},
        {"empty answers", [](int) { return "\r\n"; }},
        {"no answer", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBoard failing;
        failing.versionReply = c.reply;
        failing.start();
        auto quiet = RotarySerial::create(ThreadPool::ioContext(), failing.path(), version);
        ASSERT_TRUE(failing.waitForVersionRequests(6));
        // Lines sent while the last drain runs are swallowed; keep sending
        // until one is applied.
        ASSERT_TRUE(eventually([&] {
            failing.send("**1 0\n");
            std::this_thread::sleep_for(20ms);
            return quiet->pressed.load();
        }));
        EXPECT_EQ(failing.versionRequests(), 6);
        EXPECT_EQ(versionText(), "-");
        EXPECT_EQ(log.count("[LcdSerial] ?"), 0);
        quiet.reset();
    }
}

TEST_F(RotarySerialTest, KnobLinesAreNoVersionReplies) {
    struct Case {
        char const* name;
        std::function<std::string(int)> reply;
        char const* published; // "-": nothing
    } const cases[] = {
        {"a knob line before each answer", [](int) { return "**1 1\n1.2\n"; }, "1.2"},
        {"a knob line before the second answer", [](int n) { return n % 2 ? "**-1 0\n1.2\n" : "1.2\n"; },
         "1.2"},
        {"knob lines only", [](int) { return "**1 1\n"; }, "-"},
        {"a step out of range", [](int) { return "**99999999999999999999 1\n"; }, "-"},
        // Not of the knob grammar: a version like any other.
        {"one asterisk", [](int) { return "*1 1\n"; }, "*1 1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        version->assign(makePropertyData(std::nan("")), ChangeOrigin::program);
        FakeBoard turning;
        turning.versionReply = c.reply;
        turning.start();
        auto reader = RotarySerial::create(ThreadPool::ioContext(), turning.path(), version);
        // Step 0 and pressed: once one is applied the handshake is over,
        // and the position shows whether a knob line of the replies was.
        ASSERT_TRUE(eventually([&] {
            turning.send("**0 0\n");
            std::this_thread::sleep_for(20ms);
            return reader->pressed.load();
        }));
        EXPECT_EQ(versionText(), c.published);
        EXPECT_EQ(reader->position.load(), 0);
        reader.reset();
    }
}

// The board sends bytes without a line feed ("x" every 30 to 50 us) all
// through the first two attempts, so that timeouts fall while reads are
// completing, and answers only the third. Each timed-out read must have ended
// before the next one starts: the answers and every knob line after the
// handshake arrive.
TEST_F(RotarySerialTest, ReadsTimingOutAmidBytesLoseNoLaterLine) {
    for (int run = 0; run < kStreamingRuns; ++run) {
        SCOPED_TRACE(run);
        log.clear();
        FakeBoard streaming;
        streaming.versionReply = [](int n) -> std::string {
            if (n < 4)
                return "";
            // The first line feed ends the long line of x.
            return n == 4 ? "\n2.5\n" : "2.5\n";
        };
        streaming.streamUntil("x", 4);
        streaming.start();
        auto reader = RotarySerial::create(ThreadPool::ioContext(), streaming.path(), version);
        ASSERT_TRUE(log.waitFor("[LcdSerial] 2.5"));
        for (int i = 0; i < 10; ++i)
            streaming.send("**1 1\n");
        feed(streaming, "");
        EXPECT_EQ(reader->position.load(), 10);
        EXPECT_EQ(versionText(), "2.5");
        reader.reset();
    }
}

TEST_F(RotarySerialTest, LinesAreTakenWhateverTheReadsDeliver) {
    startReading();
    // A carriage return before the line feed is dropped; trailing blanks too.
    feed("**3 1\r\n");
    EXPECT_EQ(encoder->position.load(), 3);
    feed("**1 0 \t\r\n");
    EXPECT_EQ(encoder->position.load(), 4);
    EXPECT_TRUE(encoder->pressed.load());

    // Two lines in one read, each applied once.
    feed("**2 1\n**2 1\n");
    EXPECT_EQ(encoder->position.load(), 8);
    EXPECT_FALSE(encoder->pressed.load());

    // A line split over two reads is applied once, when its line feed arrives.
    board.send("**1");
    ASSERT_TRUE(board.waitUntilRead());
    EXPECT_EQ(encoder->position.load(), 8);
    feed("0 0\n");
    EXPECT_EQ(encoder->position.load(), 18);
    EXPECT_TRUE(encoder->pressed.load());
}

TEST_F(RotarySerialTest, OverLongLinesAreDroppedUpToTheirLineFeed) {
    startReading();
    // 64 bytes is the longest line taken.
    std::string const longest = "**" + std::string(59, '0') + "3 1";
    ASSERT_EQ(longest.size(), RotarySerial::kMaxLineBytes);
    feed(longest + "\n");
    EXPECT_EQ(encoder->position.load(), 3);

    std::string const tooLong = "**" + std::string(60, '0') + "3 1";
    feed(tooLong + "\n");
    EXPECT_EQ(encoder->position.load(), 3);
    EXPECT_EQ(log.count("[LcdSerial] -> " + tooLong), 0);
    EXPECT_GE(log.count("[LcdSerial] Dropping a line longer than 64 bytes"), 1);

    // A line without end, over many reads: all of it goes, up to its line
    // feed, however much arrives; the next line counts again.
    for (int i = 0; i < 100; ++i) {
        board.send(std::string(200, 'x'));
        ASSERT_TRUE(board.waitUntilRead());
    }
    feed("**5 0\n**2 1\n");
    EXPECT_EQ(encoder->position.load(), 5);
    EXPECT_FALSE(encoder->pressed.load());
}

TEST_F(RotarySerialTest, TheBoardGoingAwayMidLineReleasesTheButton) {
    startReading();
    feed("**4 0\n");
    ASSERT_TRUE(encoder->pressed.load());
    board.send("**5 ");
    ASSERT_TRUE(board.waitUntilRead());
    board.hangUp();
    ASSERT_TRUE(log.waitFor("[LcdSerial] Knob input stopped: End of file"));
    EXPECT_EQ(log.severityOf("[LcdSerial] Knob input stopped: End of file"), 2);
    EXPECT_FALSE(encoder->pressed.load());
    EXPECT_EQ(encoder->position.load(), 4);
}

TEST_F(RotarySerialTest, AHandshakeReadErrorIsLoggedAndReadingNeverStarts) {
    board.start();
    create();
    ASSERT_TRUE(board.waitForVersionRequests(1));
    board.hangUp();
    // The read fails, or the next write when the reply timed out first.
    auto handshakeError = [&] {
        for (auto const& line : log.lines())
            if (line.severity == 2 &&
                (line.text == "[LcdSerial] End of file" || line.text == "[LcdSerial] Input/output error"))
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(handshakeError));
    EXPECT_EQ(log.count("[LcdSerial] Knob input stopped: End of file"), 0);
}

TEST_F(RotarySerialTest, DroppingTheEncoderClosesItsPort) {
    startReading();
    ASSERT_EQ(board.openDescriptors(), 2); // the test's and the encoder's
    encoder.reset();
    ASSERT_TRUE(eventually([&] { return board.openDescriptors() == 1; }));
    // Bytes for the read that was pending find nothing to deliver to.
    board.send("**1 0\n");
    ASSERT_TRUE(proptest::waitForFlush(*store));
}

TEST_F(RotarySerialTest, DroppedDuringTheHandshakeItFinishesThenCloses) {
    board.start(); // never answers
    create();
    encoder.reset();
    ASSERT_TRUE(board.waitForVersionRequests(6));
    ASSERT_TRUE(eventually([&] { return board.openDescriptors() == 1; }));
    EXPECT_EQ(versionText(), "-");
}

TEST_F(RotarySerialTest, AMissingDeviceFailsWithTheOpenError) {
    std::string const missing = (std::filesystem::temp_directory_path() / "no-such-rotary-device").string();
    try {
        RotarySerial::create(ThreadPool::ioContext(), missing, version);
        FAIL() << "no exception";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()), "open: No such file or directory");
    }
}

} // namespace
