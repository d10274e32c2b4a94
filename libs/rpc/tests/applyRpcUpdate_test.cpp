/*
 * Tests applyRpcUpdate, which merges a MessagePack map into the property tree below a root: nested
 * maps become subtrees, scalars become values marked with the given change origin, nil removes an
 * existing child, and values equal to the stored ones leave nodes clean. A pair that fails is
 * logged and skipped while the rest merge, but a non-map object or a bad top-level key throws to
 * the caller. The fixture packs an object through a callback, applies it at the root and reads
 * nodes back as a type letter and text.
 */
#include <rpc/applyRpcUpdate.h>

#include <proptest/PropertyPath.h>
#include <proptest/StoreTest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <properties/ThreadPool.h>
#include <rpc/Await.h>
#include <zarn/test/LogCapture.h>

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The returned handle owns the unpacked object's memory, so apply keeps it alive for the whole
// call to applyRpcUpdate.
msgpack::object_handle packed(std::function<void(Packer&)> const& write) {
    msgpack::sbuffer buf;
    Packer p(buf);
    write(p);
    return msgpack::unpack(buf.data(), buf.size());
}

class ApplyRpcUpdate : public proptest::StoreTest {
protected:
    void apply(std::function<void(Packer&)> const& write) {
        auto h = packed(write);
        IntrusivePtr<Property> r = root();
        applyRpcUpdate(r, h.get(), ChangeOrigin::program);
    }
    // Gives "<missing>" for no node, "<empty>" for a node without a value, and otherwise the
    // value's type character, a colon and its text, as in "i:1".
    std::string text(std::string const& path) {
        auto n = find(path);
        if (!n)
            return "<missing>";
        auto v = n->value();
        return v ? std::string(1, char(v->type())) + ":" + v->toString() : "<empty>";
    }
    IntrusivePtr<Property> find(std::string const& path) { return proptest::findNode(root(), path); }

    // Captures the failure lines that applyRpcUpdate logs, which the tests count.
    zarn::test::LogCapture log_;
};

} // namespace

TEST_F(ApplyRpcUpdate, CreatesValuesAndSubtrees) {
    apply([](Packer& p) {
        p.pack_map(4);
        p.pack("a");
        p.pack(1);
        p.pack("t");
        p.pack_map(1);
        p.pack("b");
        p.pack(true);
        p.pack("gone");
        p.pack_nil();
        p.pack_bin(3);
        p.pack_bin_body("big", 3);
        p.pack(std::numeric_limits<uint64_t>::max());
    });
    EXPECT_EQ(text("a"), "i:1");
    EXPECT_EQ(find("a")->changeMark(), ChangeOrigin::program);
    // A nested map creates the node t as a group without a value of its own.
    EXPECT_EQ(text("t"), "<empty>");
    EXPECT_EQ(text("t/b"), "b:true");
    EXPECT_EQ(text("gone"), "<missing>"); // nil for a missing child creates nothing
    EXPECT_EQ(text("big"), "i:-1");       // bin keys count; 2^64-1 wraps
    flush();
}

TEST_F(ApplyRpcUpdate, ScalarsOfEachKind) {
    struct Case {
        std::function<void(Packer&)> value;
        std::string expected;
    } const cases[] = {
        {[](Packer& p) { p.pack(false); }, "b:false"},
        {[](Packer& p) { p.pack(-7); }, "i:-7"},
        {[](Packer& p) { p.pack_double(2.5); }, "f:2.500000"},
        {[](Packer& p) { p.pack(std::string("hi")); }, "s:hi"},
    };
    for (auto const& c : cases) {
        apply([&](Packer& p) {
            p.pack_map(1);
            p.pack("v");
            c.value(p);
        });
        EXPECT_EQ(text("v"), c.expected);
    }
    flush();
}

TEST_F(ApplyRpcUpdate, EqualValuesWriteNothing) {
    node("a", makePropertyData(int64_t(5)));
    node("f", makePropertyData(5.0));
    flush();
    apply([](Packer& p) {
        p.pack_map(1);
        p.pack("a");
        p.pack(5);
    });
    // An equal value of the same kind neither marks the node dirty nor schedules a flush.
    EXPECT_FALSE(find("a")->isDirty());
    EXPECT_FALSE(store->flushPending());
    apply([](Packer& p) {
        p.pack_map(1);
        p.pack("f");
        p.pack(5);
    });
    EXPECT_EQ(text("f"), "i:5"); // 5.0 and 5 are different kinds
    flush();
}

TEST_F(ApplyRpcUpdate, EmptyKeysAndValues) {
    // msgpack-c leaves the pointer of an empty str null when no bytes of a
    // str or bin came before it in the message: here both key and value.
    auto emptyPair = [](Packer& p) {
        p.pack_map(1);
        p.pack("");
        p.pack("");
    };
    apply(emptyPair);
    EXPECT_EQ(text(""), "s:");
    flush();
    // Applying the same empty pair again must compare equal to the stored empty string despite the
    // null pointer, so nothing becomes dirty.
    apply(emptyPair);
    EXPECT_FALSE(find("")->isDirty());
    EXPECT_FALSE(store->flushPending());
    apply([](Packer& p) {
        p.pack_map(2);
        p.pack_bin(0); // the same name as ""
        p.pack("x");
        p.pack("b");
        // An empty bin as a value is rejected: the node b is created but stays empty, and one
        // failure is logged.
        p.pack_bin(0);
    });
    EXPECT_EQ(text(""), "s:x");
    EXPECT_EQ(text("b"), "<empty>");
    EXPECT_EQ(log_.count("Failed to assign to 'b' - Unsupported RPC node type 8"), 1);
    flush();
}

TEST_F(ApplyRpcUpdate, NilRemovesAnExistingChild) {
    auto a = node("a", makePropertyData(int64_t(1)));
    flush();
    apply([](Packer& p) {
        p.pack_map(1);
        p.pack("a");
        p.pack_nil();
    });
    // The handle taken before the update sees the removal, and the node is gone from the tree.
    EXPECT_TRUE(a->isRemoved());
    EXPECT_EQ(text("a"), "<missing>");
    flush();
}

TEST_F(ApplyRpcUpdate, BadPairsAreLoggedAndTheRestIsMerged) {
    apply([](Packer& p) {
        p.pack_map(5);
        p.pack("bin");
        p.pack_bin(1);
        p.pack_bin_body("x", 1);
        p.pack("arr");
        p.pack_array(2);
        p.pack(1);
        p.pack(2);
        p.pack("f32");
        p.pack_float(1.5f);
        p.pack("outer");
        p.pack_map(2);
        p.pack("ok");
        p.pack(1);
        p.pack(7); // a key that is no text, inside a nested map
        p.pack(2);
        p.pack("after");
        p.pack(3);
    });
    EXPECT_EQ(text("arr"), "<empty>"); // created, without a value
    EXPECT_EQ(text("f32"), "<empty>");
    EXPECT_EQ(text("outer/ok"), "i:1");
    // Pairs after the failed ones are still merged.
    EXPECT_EQ(text("after"), "i:3");
    auto has = [&](std::string const& s) { return log_.count(s) > 0; };
    // The number in each message is the msgpack type of the rejected value.
    EXPECT_TRUE(has("Failed to assign to 'arr' - Unsupported RPC node type 6"));
    EXPECT_TRUE(has("Failed to assign to 'bin' - Unsupported RPC node type 8"));
    EXPECT_TRUE(has("Failed to assign to 'f32' - Unsupported RPC node type 10"));
    // The nested non-text key surfaces as a bad_cast on the outer pair, while ok, merged before
    // it, remains.
    EXPECT_TRUE(has("Failed to assign to 'outer' - std::bad_cast"));
    flush();
}

TEST_F(ApplyRpcUpdate, NonMapsAndTopLevelKeyErrorsReachTheCaller) {
    auto arr = packed([](Packer& p) { p.pack_array(0); });
    IntrusivePtr<Property> r = root();
    try {
        applyRpcUpdate(r, arr.get(), ChangeOrigin::program);
        ADD_FAILURE();
    } catch (std::runtime_error const& e) {
        // A root that is not a map throws runtime_error with this text before anything merges.
        EXPECT_STREQ(e.what(), "Object is not a map");
    }
    auto badKey = packed([](Packer& p) {
        p.pack_map(3);
        p.pack("first");
        p.pack(1);
        p.pack(9);
        p.pack(2);
        p.pack("last");
        p.pack(3);
    });
    // At the top level a non-text key throws msgpack::type_error out of applyRpcUpdate; pairs
    // before it are already applied and pairs after it are not.
    EXPECT_THROW(applyRpcUpdate(r, badKey.get(), ChangeOrigin::program), msgpack::type_error);
    EXPECT_EQ(text("first"), "i:1");
    EXPECT_EQ(text("last"), "<missing>");
    flush();
}

TEST_F(ApplyRpcUpdate, NestingTakesNoStack) {
    // Far deeper than a coroutine's 64 KiB stack could hold one frame a level.
    constexpr int kDepth = 2000;
    auto deep = packed([](Packer& p) {
        for (int i = 0; i < kDepth; ++i) {
            p.pack_map(1);
            p.pack("n");
        }
        p.pack(7);
    });
    std::promise<void> merged;
    // The merge runs inside a coroutine spawned on the pool's executor; the promise lets the test
    // thread block until it ends.
    Await::spawn(ThreadPool::ioContext().get_executor(), [&](Await) {
        IntrusivePtr<Property> r = root();
        applyRpcUpdate(r, deep.get(), ChangeOrigin::program);
        merged.set_value();
    });
    merged.get_future().wait();
    // The expected path joins 2000 segments named n, one per nested map.
    std::string path = "n";
    for (int i = 1; i < kDepth; ++i)
        path += "/n";
    EXPECT_EQ(text(path), "i:7");
    flush();
}
