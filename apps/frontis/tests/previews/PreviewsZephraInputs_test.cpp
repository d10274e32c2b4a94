// The capture following the inputs of the property tree: bindings, slot
// lookup, slot refresh and colour set-up, and the generated inputs and
// pictures.
#include <previews/PreviewsZephra.h>

#include "CaptureTest.h"

#include <previewstest/FakePreviewFpga.h>
#include <previewstest/PictureFolder.h>
#include <previewstest/PreviewInputs.h>

#include <color/ColorConversion.h>
#include <rpc/RpcController.h>
#include <rpctest/ScriptedPeer.h>
#include <rpctest/dropController.h>
#include <testkit/Eventually.h>
#include <zarn/test/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using capturetest::CaptureTest;
using previewstest::FakePreviewFpga;
using rpctest::ScriptedPeer;
using namespace std::chrono_literals;

// A message's map of the server, built from dotted paths: a value (nil
// removes) or, with Map, a node that only groups.
class Message {
public:
    struct Map {};
    using Value = std::variant<Map, std::nullptr_t, bool, std::int64_t, std::string>;

    Message& set(std::string const& path, Value value) {
        Node* node = &root_;
        std::size_t start = 0;
        for (;;) {
            std::size_t const dot = path.find('.', start);
            node = &node->children[path.substr(start, dot - start)];
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        node->value = std::move(value);
        return *this;
    }
    Message& input(std::string const& name, int slot, int w, int h,
                   std::string const& format = "RGB rec709 full 8bpc", bool valid = true) {
        std::string const base = "dev.ingest.inputs." + name + ".";
        return set(base + "w", std::int64_t(w))
            .set(base + "h", std::int64_t(h))
            .set(base + "format", format)
            .set(base + "eotf", std::string("sdr"))
            .set(base + "eotfForce", std::string())
            .set(base + "previewSlot", std::int64_t(slot))
            .set(base + "valid", valid);
    }

    std::string bytes() const {
        return rpctest::packed([this](rpctest::Packer& p) { pack_(p, root_); });
    }

private:
    struct Node {
        Value value;
        std::map<std::string, Node> children;
    };
    static void pack_(rpctest::Packer& p, Node const& node) {
        if (!node.children.empty() || std::holds_alternative<Map>(node.value)) {
            p.pack_map(static_cast<std::uint32_t>(node.children.size()));
            for (auto const& [name, child] : node.children) {
                p.pack(name);
                pack_(p, child);
            }
            return;
        }
        std::visit(
            [&p](auto const& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    p.pack_nil();
                else if constexpr (!std::is_same_v<T, Map>)
                    p.pack(v);
            },
            node.value);
    }
    Node root_;
};

class InputsTest : public CaptureTest {
protected:
    void TearDown() override {
        release(previews);
        rpctest::dropController(controller);
        CaptureTest::TearDown();
    }

    // Connects to the peer, which answers "state" with message.
    void connect(Message const& state) {
        peer.answer("state", ScriptedPeer::Answer::Reply, state.bytes());
        controller = RpcController::start(tree.store, "zephra", peer.server());
    }
    void update(Message const& message) { peer.push("update", message.bytes()); }

    std::shared_ptr<PreviewsZephra::InputObservers> observersOf(std::string const& input) {
        std::lock_guard<std::mutex> lock(previews->inputsMutex);
        auto const found = previews->inputs.find(input);
        return found == previews->inputs.end() ? nullptr : found->second;
    }

    ScriptedPeer peer;
    std::shared_ptr<RpcController> controller;
};

TEST_F(InputsTest, SlotsFollowTheServersInputs) {
    // Made before the server's state arrives: "dev.ingest.inputs" does not exist yet.
    previews = make();
    int refreshes = 0;
    previews->addListener([&refreshes] { ++refreshes; });
    connect(Message()
                .input("hdmi", 2, 1920, 1080)
                .input("sdi1", 4, 720, 576, "YCbCr 4:2:2 rec709 limited 10bpc")
                .set("dev.ingest.inputCurrent", std::string("hdmi")));
    ASSERT_TRUE(framesUntil([&] { return slot(2).enabled && slot(4).enabled; }));
    EXPECT_EQ(slot(2).inputWidth, 1920);
    EXPECT_EQ(slot(2).inputHeight, 1080);
    EXPECT_EQ(slot(4).inputWidth, 720);
    EXPECT_EQ(slot(4).format.space, ColorDef::YCbCr);
    EXPECT_EQ(previews->previewSlot("hdmi"), 2);
    EXPECT_EQ(previews->previewSlot("sdi1"), 4);
    EXPECT_GT(refreshes, 0);
    for (int n : {0, 1, 3, 5, 6})
        EXPECT_FALSE(slot(n).enabled) << n;

    update(Message().set("dev.ingest.inputs.hdmi.previewSlot", std::int64_t(5)));
    EXPECT_TRUE(framesUntil([&] { return slot(5).enabled && !slot(2).enabled; }));
    EXPECT_EQ(previews->previewSlot("hdmi"), 5);

    // A new input appears among the others.
    update(Message().input("dp", 1, 1280, 720));
    EXPECT_TRUE(framesUntil([&] { return slot(1).enabled && previews->previewSlot("dp") == 1; }));

    // An input goes.
    update(Message().set("dev.ingest.inputs.sdi1", nullptr));
    EXPECT_TRUE(framesUntil([&] { return !slot(4).enabled && previews->previewSlot("sdi1") == -1; }));

    // An input without a picture: its slot off, its size 0 x 0.
    update(Message().set("dev.ingest.inputs.dp.valid", false));
    EXPECT_TRUE(framesUntil([&] { return !slot(1).enabled; }));
    EXPECT_EQ(slot(1).inputWidth, 0);
    EXPECT_EQ(slot(1).inputHeight, 0);
}

TEST_F(InputsTest, TwoInputsOnOneSlotAndSlotsOutOfRange) {
    Message state;
    state.input("a", 2, 100, 50).input("b", 2, 200, 60).input("far", 9, 300, 70).input("below", -1, 400, 80);
    // An input whose "previewSlot" has no value has no slot: slot 0 stays another input's.
    state.input("zero", 0, 640, 480)
        .input("noslot", 0, 800, 90)
        .set("dev.ingest.inputs.noslot.previewSlot", Message::Map{});
    connect(state);
    previews = make();
    ASSERT_TRUE(framesUntil([&] { return slot(2).enabled && slot(0).enabled; }));
    // The input whose name sorts last wins.
    EXPECT_EQ(slot(2).inputWidth, 200);
    EXPECT_EQ(slot(0).inputWidth, 640);
    EXPECT_EQ(previews->previewSlot("far"), 9);
    EXPECT_EQ(previews->previewSlot("noslot"), -1);
    for (int n : {1, 3, 4, 5, 6})
        EXPECT_FALSE(slot(n).enabled) << n;

    // A later invalid input disables the slot an earlier valid one enabled.
    update(Message().set("dev.ingest.inputs.b.valid", false));
    EXPECT_TRUE(framesUntil([&] { return !slot(2).enabled; }));
}

TEST_F(InputsTest, ValidAsAGroupOfChildren) {
    Message state;
    state.input("grouped", 3, 64, 32).set("dev.ingest.inputs.grouped.valid", Message::Map{});
    state.set("dev.ingest.inputs.grouped.valid.why", std::string("signal"));
    state.input("empty", 5, 64, 32).set("dev.ingest.inputs.empty.valid", Message::Map{});
    connect(state);
    previews = make();
    ASSERT_TRUE(framesUntil([&] { return slot(3).enabled; }));
    EXPECT_FALSE(slot(5).enabled);
}

TEST_F(InputsTest, FormatAndTransferFunctionRefreshTheSlotOncePerChange) {
    addInput("hdmi", 2, 64, 32, "RGB rec709 full 8bpc", "sdr");
    previews = make();
    int refreshes = 0;
    previews->addListener([&refreshes] { ++refreshes; });
    ASSERT_TRUE(framesUntil([&] { return slot(2).enabled; }));
    int const generation = slot(2).generation;
    EXPECT_EQ(slot(2).eotf.function, EotfDef::Sdr);

    struct Step {
        char const* property;
        char const* text;
        EotfDef::Function function;
        int generation; // over the start
    } const steps[] = {
        {"eotf", "hlg", EotfDef::Hlg, 1},
        {"eotfForce", "pq", EotfDef::Pq, 2}, // overrides "eotf"
        {"eotfForce", "", EotfDef::Hlg, 3},  // back to "eotf"
        {"eotf", "hlg", EotfDef::Hlg, 3},    // the same text again: refreshed, no new generation
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.property) + " = " + step.text);
        int const before = refreshes;
        tree.set(std::string("dev.ingest.inputs.hdmi.") + step.property, std::string(step.text));
        ASSERT_TRUE(framesUntil([&] { return refreshes > before; }));
        framesFor(150ms); // no second refresh changes anything
        EXPECT_EQ(slot(2).eotf.function, step.function);
        EXPECT_EQ(slot(2).generation, generation + step.generation);
    }

    ColorDef display;
    display.bpc = 0;
    auto const conversionFor = [&display](ColorDef source) {
        if (source.space == ColorDef::YCbCr)
            source.space = ColorDef::CrYCb;
        return colorConversion(InputCoefficients(), display, source);
    };
    auto const same = [](ColorConversion const& a, ColorConversion const& b) {
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                if (a.matrix(r, k) != b.matrix(r, k))
                    return false;
            if (a.add(r) != b.add(r) || a.sub(r) != b.sub(r))
                return false;
        }
        return true;
    };
    ColorDef const yuv422 = ColorDef::parse("YCbCr 4:2:2 rec709 limited 10bpc");
    ASSERT_TRUE(yuv422.valid());
    struct Format {
        char const* text;
        ColorConversion conversion; // expected afterwards
    } const formats[] = {
        // YCbCr is stored as such; the conversion reads the texture as Cr, Y, Cb.
        {"YCbCr 4:2:2 rec709 limited 10bpc", conversionFor(yuv422)},
        // Only the sampling differs: stored, the conversion is kept.
        {"YCbCr 4:4:4 rec709 limited 10bpc", conversionFor(yuv422)},
        // Not a format: stored as invalid, the conversion is kept.
        {"nonsense", conversionFor(yuv422)},
        {"RGB rec709 full 8bpc", conversionFor(ColorDef::parse("RGB rec709 full 8bpc"))},
    };
    for (auto const& format : formats) {
        SCOPED_TRACE(format.text);
        int const before = refreshes;
        tree.set("dev.ingest.inputs.hdmi.format", std::string(format.text));
        ASSERT_TRUE(framesUntil([&] { return refreshes > before; }));
        EXPECT_EQ(slot(2).format, ColorDef::parse(format.text));
        EXPECT_TRUE(same(slot(2).conversion, format.conversion));
    }
    EXPECT_FALSE(same(conversionFor(yuv422), conversionFor(ColorDef::parse("RGB rec709 full 8bpc"))));
}

TEST_F(InputsTest, OnlyRemovedOrNewlyResolvableNodesRebind) {
    tree.set("dev.ingest.inputs.hdmi.w", 64);
    tree.set("dev.ingest.inputs.hdmi.h", 32);
    tree.set("dev.ingest.inputs.hdmi.previewSlot", 2);
    tree.set("dev.ingest.inputs.hdmi.valid", true);
    for (char const* property : {"format", "eotf", "eotfForce"}) // there, without a value
        tree.node(std::string("dev.ingest.inputs.hdmi.") + property);
    tree.set("dev.ingest.inputs.sdi.w", 64); // no previewSlot yet
    tree.set("dev.ingest.inputs.sdi.h", 32);
    tree.set("dev.ingest.inputs.sdi.valid", true);
    previews = make();
    ASSERT_TRUE(framesUntil([&] { return slot(2).enabled; }));
    framesFor(250ms);
    auto const bound = observersOf("hdmi");
    ASSERT_TRUE(bound);

    // Properties without values make no new binding, however long it runs.
    framesFor(500ms);
    EXPECT_EQ(observersOf("hdmi"), bound);

    // A property that was missing appears: its observer can now resolve.
    tree.set("dev.ingest.inputs.sdi.previewSlot", 4);
    EXPECT_TRUE(framesUntil([&] { return slot(4).enabled && previews->previewSlot("sdi") == 4; }));
    EXPECT_NE(observersOf("hdmi"), bound);

    // A bound property is removed: bound again, and the refresh sees no width.
    auto const before = observersOf("hdmi");
    tree.node("dev.ingest.inputs.hdmi.w")->remove(true);
    EXPECT_TRUE(framesUntil([&] { return observersOf("hdmi") != before && slot(2).inputWidth == 0; }));
}

TEST_F(InputsTest, ChangesReachAPendingCapture) {
    FakePreviewFpga fpga;
    addInput("a", 2, 16, 8);
    addInput("b", 3, 16, 8);
    addInput("c", 5, 16, 8);
    previews = make(fpga.registers(), FakePreviewFpga::kBufferName, fpga.root());
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    ASSERT_EQ(fpga.requests(), std::vector<int>{2});

    // Slot 3 is disabled while slot 2 is pending; the frame that collects
    // slot 2 then asks for slot 5. (A frame run while waiting would abandon
    // the capture after 100 ms.)
    tree.set("dev.ingest.inputs.b.valid", false);
    settle();
    fpga.complete();
    EXPECT_EQ(previews->update(nullptr, nullptr), 2);
    EXPECT_FALSE(slot(3).enabled);
    EXPECT_EQ(fpga.requests(), (std::vector<int>{2, 5}));

    // Slot 5 loses its input while pending: still collected and read once
    // (with no size, so not ready), and then nothing is asked for.
    tree.set("dev.ingest.inputs.a.valid", false);
    tree.set("dev.ingest.inputs.c.valid", false);
    settle();
    fpga.complete();
    EXPECT_EQ(previews->update(nullptr, nullptr), 5);
    EXPECT_FALSE(slot(5).enabled);
    EXPECT_FALSE(slot(5).ready);
    EXPECT_EQ(fpga.requests(), (std::vector<int>{2, 5}));
    fpga.clearAccesses();
    EXPECT_EQ(previews->update(nullptr, nullptr), -1);
    EXPECT_TRUE(fpga.accessor().accesses().empty());
    release(previews); // before the registers go
}

// Binding takes the tree's reader lock again for every path it resolves; a
// writer waiting meanwhile must not find the walk's lock still held.
TEST_F(InputsTest, BindingWhileTheTreeIsWrittenElsewhere) {
    constexpr int kInputs = 40;
    for (int i = 0; i < kInputs; ++i)
        addInput("in" + std::to_string(i), i % 7, 16, 8);
    previews = make();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::string const input = "dev.ingest.inputs.in" + std::to_string(i % kInputs);
            tree.set(input + ".w", 16 + i % 2);
            if (i % 5 == 0) {
                tree.node(input + ".extra")->remove(true); // removal takes the lock exclusively
                tree.node(input + ".extra");
            }
        }
    });
    framesFor(1500ms);
    stop = true;
    writer.join();
    // The bindings still follow: changes now reach the slot records ("in6"
    // sorts last of slot 6's inputs, so its size is the slot's).
    tree.set("dev.ingest.inputs.in3.previewSlot", 6);
    tree.set("dev.ingest.inputs.in6.w", 999);
    EXPECT_TRUE(framesUntil([&] { return previews->previewSlot("in3") == 6 && slot(6).inputWidth == 999; }));
}

// The server replaces the current input's node again and again, so the pool
// binds the current-input observer anew each time, while the frames refresh
// the slots and look the current input up. The server side waits only on the
// pool (for the replaced node to be let go), never on the frames: so nothing
// orders a refresh before the next binding but the capture itself.
TEST_F(InputsTest, CurrentInputReplacedWhileSlotsRefresh) {
    connect(Message()
                .input("a", 2, 64, 32)
                .input("b", 3, 64, 32)
                .set("dev.ingest.inputCurrent", std::string("a")));
    previews = make();
    ASSERT_TRUE(framesUntil([&] { return slot(2).enabled && slot(3).enabled; }));
    auto const current = [this]() -> IntrusivePtr<Property> {
        IntrusivePtr<Property> node = tree.store->root;
        for (char const* name : {"dev", "ingest", "inputCurrent"})
            if (node)
                node = node->findChild(name);
        return node;
    };
    constexpr int kReplacements = 20;
    std::atomic<int> replaced{0};
    std::atomic<bool> done{false};
    std::thread server([&] {
        for (int i = 0; i < kReplacements; ++i) {
            IntrusivePtr<Property> const old = current();
            update(Message().set("dev.ingest.inputCurrent", nullptr));
            update(Message().set("dev.ingest.inputCurrent", std::string(i % 2 ? "a" : "b")));
            // Once this reference is the last, the tree has purged the node
            // and the capture has bound its observer elsewhere.
            if (!old || !testkit::eventually([&] { return old->refCount() == 1; }))
                break;
            ++replaced;
        }
        done = true;
    });
    bool const ran = framesUntil([&] { return done.load(); });
    server.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(replaced, kReplacements);
    // The bindings still follow the inputs.
    tree.set("dev.ingest.inputs.b.previewSlot", 5);
    EXPECT_TRUE(framesUntil([&] { return slot(5).enabled && previews->previewSlot("b") == 5; }));
}

TEST_F(CaptureTest, FakeOptionGeneratesSixInputsWithMovingPatterns) {
    zarn::test::LogCapture log(4);
    previews = make(nullptr, "", SystemRoot(), false, true);
    EXPECT_EQ(log.count("[Previews] Generating fake inputs"), 1);
    char const* const names[] = {"dp", "hdmi", "sdi1", "sdi2", "sdi3", "sdi4"};
    ColorDef rgb8;
    rgb8.bpc = 8;
    for (int n = 0; n < 6; ++n) {
        std::string const base = std::string("_fake.inputs.") + names[n] + ".";
        SCOPED_TRACE(base);
        EXPECT_EQ(previews->previewSlot(names[n]), n + 1);
        EXPECT_EQ(tree.value(base + "w")->toInteger(), 1920);
        EXPECT_EQ(tree.value(base + "h")->toInteger(), 1080);
        EXPECT_EQ(tree.value(base + "format")->toString(), ColorDef::toString(rgb8));
        EXPECT_EQ(tree.value(base + "eotf")->toString(), EotfDef::toString(EotfDef()));
        EXPECT_TRUE(tree.value(base + "valid")->toBool());
    }
    EXPECT_FALSE(tree.store->root->findChild("dev"));

    // Each frame reads the slot asked for in the previous one: 1, 2, 3, ...
    std::vector<int> read;
    for (int i = 0; i < 7; ++i)
        read.push_back(previews->update(nullptr, nullptr));
    EXPECT_EQ(read, (std::vector<int>{-1, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(slot(0).enabled);
    EXPECT_FALSE(slot(0).texture);

    auto const grey = [](int v) {
        return static_cast<std::uint16_t>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3));
    };
    // Slot 1 vertical bands, slot 2 a grid, slot 3 horizontal bands, each at phase 0.
    auto const expectPattern = [&](int n, int phase) {
        SCOPED_TRACE("slot " + std::to_string(n) + " phase " + std::to_string(phase));
        auto const pixels = previewstest::texturePixels(*slot(n).texture);
        ASSERT_EQ(pixels.size(), std::size_t(1920) * 1080);
        for (int y : {0, 1, 31, 32, 540, 1079})
            for (int x : {0, 1, 31, 32, 959, 1919}) {
                std::uint16_t const want =
                    n % 3 == 1   ? grey((phase + 255 * x / 1920) % 255)
                    : n % 3 == 0 ? grey((phase + 255 * y / 1080) % 255)
                                 : ((phase + x) % 32 == 0 || (phase + y) % 32 == 0 ? 0xFFFF : 0);
                EXPECT_EQ(pixels[std::size_t(y) * 1920 + x], want) << x << ", " << y;
            }
    };
    for (int n : {1, 2, 3})
        expectPattern(n, 0);
    // The patterns move by one step at each fill.
    for (int i = 0; i < 6; ++i)
        previews->update(nullptr, nullptr);
    for (int n : {1, 2, 3})
        expectPattern(n, 1);
}

TEST_F(CaptureTest, FakeOptionWithRegistersFollowsTheServer) {
    FakePreviewFpga fpga(0);
    addInput("hdmi", 2, 64, 32);
    previews = make(fpga.registers(), "", fpga.root(), false, true);
    EXPECT_FALSE(tree.store->root->findChild("_fake"));
    EXPECT_EQ(previews->previewSlot("hdmi"), 2);
    release(previews); // before the registers go
}

TEST_F(CaptureTest, FakeInputsShowTheirPictures) {
    previewstest::PictureFolder folder;
    // Slot 2: a 4 x 2 picture in the slot's corner; the rest of the image stays black.
    folder.write("preview2.ppm",
                 "P6\n4 2\n255\n" + previewstest::bytesOf({255, 255, 255, 8, 4, 8,   0, 0, 0, 255, 0, 0,
                                                           0,   255, 0,   0, 0, 255, 1, 2, 3, 4,   5, 6}));
    folder.write("preview4.ppm", "P5 1 1 255\n" + previewstest::bytesOf({0}));
    previews = make(nullptr, "", SystemRoot(), false, true);
    // Frames read slots 1, 2, 3, ... in turn. A slot refresh may come in
    // between and give slot 2 its input's colours; its next fill restores
    // the picture's, so they are checked right after the frame that read it.
    auto const readUntil = [&](int n) {
        for (int i = 0; i < 8; ++i)
            if (previews->update(nullptr, nullptr) == n)
                return true;
        return false;
    };
    ASSERT_TRUE(readUntil(2));
    EXPECT_EQ(slot(2).eotf.function, EotfDef::Pq);
    EXPECT_EQ(slot(2).format.bpc, 8);
    ASSERT_TRUE(slot(2).texture);
    auto const pixels = previewstest::texturePixels(*slot(2).texture);
    ASSERT_EQ(pixels.size(), std::size_t(1920) * 1080);
    EXPECT_EQ(pixels[0], 0xFFFF);
    EXPECT_EQ(pixels[1], 0x0821);
    EXPECT_EQ(pixels[1920 + 1], 0x001F);
    EXPECT_EQ(pixels[4], 0);
    EXPECT_EQ(pixels[2 * 1920], 0);
    ASSERT_TRUE(readUntil(4));
    // Slot 4's file is refused: its pattern (vertical bands at phase 0) shows.
    auto const bands = previewstest::texturePixels(*slot(4).texture);
    EXPECT_EQ(bands[0], 0);
    EXPECT_NE(bands[1919], 0);
}

} // namespace
