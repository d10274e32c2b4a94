// JPEG snapshots of the current input's preview.
#include <previews/PreviewsZephra.h>

#include "CaptureTest.h"

#include <previewstest/FakePreviewFpga.h>

#include <diagnostics/UsecTimer.h>
#include <images/Jpeg.h>
#include <imagestest/decodeJpeg.h>
#include <rpc/RpcController.h>
#include <rpctest/ScriptedPeer.h>
#include <rpctest/dropController.h>
#include <zarn/test/LogCapture.h>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using capturetest::CaptureTest;
using imagestest::Decoded;
using previewstest::FakePreviewFpga;
using namespace std::chrono_literals;

constexpr int kInputW = 1920, kInputH = 1080;

// Four flat quarters: red, green / blue, white.
std::uint16_t quarters(int x, int y) {
    bool const right = x >= kInputW / 2, bottom = y >= kInputH / 2;
    if (!bottom)
        return right ? 0x07E0 : 0xF800;
    return right ? 0xFFFF : 0x001F;
}

// The middle of each quarter of a decoded picture, within JPEG's error.
void expectQuarters(Decoded const& d) {
    struct Probe {
        int x, y, r, g, b;
    } const probes[] = {
        {d.width / 4, d.height / 4, 255, 0, 0},
        {d.width * 3 / 4, d.height / 4, 0, 255, 0},
        {d.width / 4, d.height * 3 / 4, 0, 0, 255},
        {d.width * 3 / 4, d.height * 3 / 4, 255, 255, 255},
    };
    for (auto const& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        EXPECT_NEAR(d.at(p.x, p.y, 0), p.r, 24);
        EXPECT_NEAR(d.at(p.x, p.y, 1), p.g, 24);
        EXPECT_NEAR(d.at(p.x, p.y, 2), p.b, 24);
    }
}

Decoded decode(Jpeg const& image) {
    return imagestest::decodeJpeg(image.data, image.size);
}

// A sink that keeps what it is given.
class Pictures {
public:
    struct Picture {
        std::string name;
        std::shared_ptr<Jpeg> image;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
    };

    PreviewsZephra::JpegSink sink() {
        return [this](std::string const& name, std::shared_ptr<Jpeg> const& image) {
            std::lock_guard<std::mutex> lock(mutex_);
            all_.push_back({name, image, std::this_thread::get_id(), std::chrono::steady_clock::now()});
            changed_.notify_all();
        };
    }
    std::vector<Picture> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return all_;
    }
    std::size_t size() const { return all().size(); }
    bool waitFor(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return all_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Picture> all_;
};

class JpegTest : public CaptureTest {
protected:
    // The capture with snapshots on, over the FPGA, which completes every
    // capture at once with the four quarters in slot 2 (input "hdmi").
    void makeOverFpga(bool current = true) {
        addInput("hdmi", 2, kInputW, kInputH);
        if (current)
            tree.set("dev.ingest.inputCurrent", std::string("hdmi"));
        fpga.writeImage(2, kInputW, kInputH, quarters);
        previews = PreviewsZephra::create(tree.store, fpga.registers(), FakePreviewFpga::kBufferName, true,
                                          false, makeJpeg, readJpeg, fpga.root());
        previews->jpegSink = pictures.sink();
    }

    // Frames of the capture, the FPGA completing each, until condition holds (false after 20 s).
    bool run(std::function<bool()> const& condition) {
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            frame();
        }
        return true;
    }
    void runFor(std::chrono::milliseconds duration) {
        auto const until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until)
            frame();
    }
    void frame() {
        previews->update(nullptr, nullptr);
        fpga.complete();
        std::this_thread::sleep_for(2ms);
    }

    FakePreviewFpga fpga;
    Pictures pictures;
    std::shared_ptr<UsecTimer> makeJpeg = std::make_shared<UsecTimer>("makeJpeg");
    std::shared_ptr<UsecTimer> readJpeg = std::make_shared<UsecTimer>("readJpeg");
};

TEST_F(JpegTest, PictureOfTheCurrentInputDecodesToItsPreview) {
    makeOverFpga();
    ASSERT_TRUE(run([&] { return pictures.size() >= 1; }));
    auto const first = pictures.all().front();
    EXPECT_EQ(first.name, "preview");
    EXPECT_NE(first.thread, std::this_thread::get_id()); // encoded on the pool
    Decoded const d = decode(*first.image);
    EXPECT_EQ(d.width, 800);
    EXPECT_EQ(d.height, 450);
    expectQuarters(d);
    // The encoding's time is recorded once the sink has returned.
    EXPECT_TRUE(run([&] { return makeJpeg->count.load() >= 1; }));
    EXPECT_GE(readJpeg->count.load(), 1);

    // The input loses its picture: its slot keeps its image, but the
    // snapshot has no size and becomes the blank one.
    tree.set("dev.ingest.inputs.hdmi.valid", false);
    ASSERT_TRUE(run([&] {
        auto const all = pictures.all();
        return decode(*all.back().image).width == 16;
    }));
    auto const blank = pictures.all().back();
    EXPECT_EQ(blank.thread, std::this_thread::get_id());
    Decoded const black = decode(*blank.image);
    EXPECT_EQ(black.height, 16);
    for (unsigned char c : black.rgb)
        EXPECT_LE(c, 2);
}

TEST_F(JpegTest, WithoutACurrentInputTheBlankPictureComesAboutOnceASecond) {
    makeOverFpga(false);
    ASSERT_TRUE(run([&] { return pictures.size() >= 2; }));
    auto const all = pictures.all();
    EXPECT_EQ(all[0].name, "preview");
    EXPECT_EQ(all[0].image, all[1].image); // encoded once
    EXPECT_EQ(all[0].thread, std::this_thread::get_id());
    // Renders are more than a second apart; the sink's clock runs a little
    // after each render's, by the first encoding more than by the second.
    EXPECT_GT(all[1].at - all[0].at, 950ms);
    EXPECT_EQ(decode(*all[0].image).width, 16);
    EXPECT_EQ(makeJpeg->count.load(), 0);
}

TEST_F(JpegTest, ACurrentInputNamedLaterIsFound) {
    makeOverFpga(false);
    settle(); // the bindings have settled
    // "dev.ingest.inputCurrent" appears after the binding: its observer,
    // left short of the path, now resolves it.
    tree.set("dev.ingest.inputCurrent", std::string("hdmi"));
    ASSERT_TRUE(run([&] {
        auto const all = pictures.all();
        return !all.empty() && decode(*all.back().image).width == 800;
    }));
}

TEST_F(JpegTest, SnapshotsReachTheServerAsPreviewNotifications) {
    rpctest::ScriptedPeer peer;
    auto controller = RpcController::start(tree.store, "zephra", peer.server());
    auto const made = std::chrono::steady_clock::now(); // not after the capture's own clock start
    makeOverFpga();
    std::weak_ptr<RpcController> weak = controller;
    previews->jpegSink = [weak](std::string const& name, std::shared_ptr<Jpeg> const& image) {
        if (auto rpc = weak.lock())
            rpc->sendPreview(name, image);
    };

    auto const nextPreview = [&](std::chrono::milliseconds within) {
        std::optional<rpctest::ScriptedPeer::Received> got;
        auto const until = std::chrono::steady_clock::now() + within;
        run([&] { return (got = peer.nextOf("preview", 5ms)) || std::chrono::steady_clock::now() > until; });
        return got;
    };
    auto const first = nextPreview(20s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->id); // a notification
    msgpack::object_handle const params = msgpack::unpack(first->params.data(), first->params.size());
    ASSERT_EQ(params.get().type, msgpack::type::MAP);
    ASSERT_EQ(params.get().via.map.size, 1u);
    auto const& pair = params.get().via.map.ptr[0];
    EXPECT_EQ(pair.key.as<std::string>(), "preview");
    ASSERT_EQ(pair.val.type, msgpack::type::BIN);
    Decoded const d = imagestest::decodeJpeg(reinterpret_cast<unsigned char const*>(pair.val.via.bin.ptr),
                                             pair.val.via.bin.size);
    EXPECT_EQ(d.width, 800);
    EXPECT_EQ(d.height, 450);
    expectQuarters(d);

    // The k-th render comes more than k seconds after the capture was made.
    int received = 1;
    runFor(2500ms);
    while (peer.nextOf("preview", 5ms))
        ++received;
    auto const seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - made);
    EXPECT_LE(received, seconds.count());

    release(previews);
    rpctest::dropController(controller);
}

TEST_F(CaptureTest, PicturesAreFittedIntoTheBox) {
    struct Case {
        int w, h;
        int width, height; // 16 x 16: the blank picture
    } const cases[] = {
        {3840, 2160, 800, 450}, {1920, 1200, 800, 500}, {720, 576, 720, 576},
        {1000, 100, 800, 80},   {1, 2000, 16, 16}, // fitted to no width
    };
    // One capture per case, all run together: each renders once a second.
    struct Unit {
        layout::test::TestTree tree;
        Pictures pictures;
        std::shared_ptr<PreviewsZephra> capture;
    };
    std::vector<std::unique_ptr<Unit>> units;
    for (auto const& c : cases) {
        auto unit = std::make_unique<Unit>();
        unit->tree.store->start();
        unit->tree.set("dev.ingest.inputs.in.w", c.w);
        unit->tree.set("dev.ingest.inputs.in.h", c.h);
        unit->tree.set("dev.ingest.inputs.in.previewSlot", 1);
        unit->tree.set("dev.ingest.inputs.in.valid", true);
        unit->tree.set("dev.ingest.inputCurrent", std::string("in"));
        unit->capture = PreviewsZephra::create(unit->tree.store, nullptr, "", true, false, nullptr, nullptr);
        unit->capture->jpegSink = unit->pictures.sink();
        units.push_back(std::move(unit));
    }
    auto const until = std::chrono::steady_clock::now() + 20s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until) {
        done = true;
        for (auto& unit : units) {
            unit->capture->update(nullptr, nullptr);
            done = done && unit->pictures.size() > 0;
        }
        std::this_thread::sleep_for(2ms);
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(std::to_string(cases[i].w) + " x " + std::to_string(cases[i].h));
        ASSERT_TRUE(units[i]->pictures.waitFor(1));
        Decoded const d = decode(*units[i]->pictures.all().front().image);
        EXPECT_EQ(d.width, cases[i].width);
        EXPECT_EQ(d.height, cases[i].height);
        release(units[i]->capture);
        EXPECT_TRUE(proptest::waitForFlush(*units[i]->tree.store));
    }
}

TEST_F(JpegTest, AnEncodingInFlightHoldsNoCapture) {
    makeOverFpga();
    // The pool's only worker waits, so the encoding stays queued.
    std::promise<void> gate;
    boost::asio::post(ThreadPool::ioContext(), [opened = gate.get_future().share()] { opened.wait(); });
    ASSERT_TRUE(run([&] { return readJpeg->count.load() > 0; }));
    std::weak_ptr<PreviewsZephra> const weak = previews;
    previews->releaseGl();
    previews.reset();
    EXPECT_TRUE(weak.expired());
    gate.set_value();
    // The picture still reaches the sink; the busy flag outlives the capture.
    EXPECT_TRUE(pictures.waitFor(1));
    EXPECT_EQ(decode(*pictures.all().front().image).width, 800);
}

TEST_F(JpegTest, TheSnapshotsDrawableHoldsNoCapture) {
    makeOverFpga();
    ASSERT_TRUE(run([&] { return pictures.size() >= 1; })); // the drawable has been made
    previews->waitJpeg();
    zarn::test::LogCapture log(2);
    std::weak_ptr<PreviewsZephra> const weak = previews;
    // Dropped without releaseGl(): nothing but the caller held the capture.
    previews.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(log.contains(
        "[Previews] GL objects were not released before the capture went; left to the GL context"));
}

TEST_F(JpegTest, WaitJpegEndsTheSnapshots) {
    makeOverFpga();
    ASSERT_TRUE(run([&] { return pictures.size() >= 1; }));
    previews->waitJpeg();
    std::size_t const count = pictures.size();
    runFor(1500ms);
    EXPECT_EQ(pictures.size(), count);
    previews->waitJpeg(); // once more: returns at once

    // Snapshots off from the start (a `server` option): no sink call at all.
    release(previews);
    Pictures none;
    previews = PreviewsZephra::create(tree.store, fpga.registers(), FakePreviewFpga::kBufferName, false,
                                      false, nullptr, nullptr, fpga.root());
    previews->jpegSink = none.sink();
    runFor(1500ms);
    EXPECT_EQ(none.size(), 0u);
    previews->waitJpeg();
}

TEST_F(JpegTest, AnEncodingErrorIsLoggedAtTheNextStep) {
    zarn::test::LogCapture log(2);
    makeOverFpga();
    // Real pictures reach the sink on the pool, where what it throws is kept for the next step.
    auto const main = std::this_thread::get_id();
    previews->jpegSink = [main](std::string const&, std::shared_ptr<Jpeg> const&) {
        if (std::this_thread::get_id() != main)
            throw std::runtime_error("no room for it");
    };
    EXPECT_TRUE(run([&] { return log.contains("[Previews] JPEG snapshot failed: no room for it"); }));
    EXPECT_EQ(log.severityOf("[Previews] JPEG snapshot failed: no room for it"), 2);
}

} // namespace
