/*
 * Tests packDirtyTree, which turns one flush's snapshot of dirty nodes into the MessagePack map
 * sent by the set request and returns a count, and packPropertyData, which packs a single value in
 * its smallest form. The fixture catches the snapshot of one flush through the store's flush
 * callback.
 */
#include <rpc/packDirtyTree.h>

#include <proptest/StoreTest.h>
#include <proptest/WorkerBlock.h>

#include <cmath>
#include <future>
#include <limits>
#include <string>

namespace {

struct Packed {
    std::string bytes;
    int count = -1;
};

class PackDirtyTree : public proptest::StoreTest {
protected:
    // Runs one flush and packs its snapshot the way the "set" request does.
    Packed packNextFlush(std::function<void()> const& changes) {
        // Shared pointers keep the promise and flag alive in the copied callback, and the flag
        // lets only the first flush set the promise, since a second set_value would throw.
        auto result = std::make_shared<std::promise<Packed>>();
        auto taken = std::make_shared<std::atomic<bool>>(false);
        store->flushCallback = [result, taken](PropertyStoreDirtyNode const& snapshot) {
            if (taken->exchange(true))
                return;
            msgpack::sbuffer buf;
            Packed out;
            out.count = packDirtyTree(buf, snapshot.children, ChangeOrigin::program);
            out.bytes.assign(buf.data(), buf.size());
            result->set_value(out);
        };
        {
            proptest::WorkerBlock block; // every change lands in one flush
            changes();
        }
        auto f = result->get_future();
        // Waits at most 20 seconds, then clears the callback so later flushes no longer call it.
        EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        flush();
        store->flushCallback = nullptr;
        return f.get();
    }
};

std::string packedValue(IntrusivePtr<PropertyDataBase> const& v) {
    msgpack::sbuffer buf;
    packPropertyData(buf, v);
    return std::string(buf.data(), buf.size());
}

} // namespace

TEST_F(PackDirtyTree, OnlyUserEditsAreCountedWithThePathToThem) {
    auto dhcp = node("sys/net/dhcp", makePropertyData(false));
    auto x = node("dev/x", makePropertyData(int64_t(1)));
    flush();
    Packed p = packNextFlush([&] {
        dhcp->assign(makePropertyData(true), ChangeOrigin::user);
        x->assign(makePropertyData(int64_t(2)), ChangeOrigin::program);
    });
    // Both branches are sent, but dev is an empty map because the program-origin change to x is
    // left out; only the user edit to dhcp is counted.
    EXPECT_EQ(p.bytes, "\x82\xA3"
                       "dev\x80\xA3sys\x81\xA3net\x81\xA4"
                       "dhcp\xC3");
    EXPECT_EQ(p.count, 1);
}

TEST_F(PackDirtyTree, LocalValuesAndServerChangesGiveNoCount) {
    auto rotary = node("_local/rotaryValue", makePropertyData(int64_t(0)));
    auto x = node("dev/x", makePropertyData(int64_t(1)));
    flush();
    Packed p = packNextFlush([&] {
        rotary->assign(makePropertyData(int64_t(5)), ChangeOrigin::user);
        x->remove(true); // a server removal of one value is not echoed
    });
    // The _local value is not sent at all, so only the empty dev map remains.
    EXPECT_EQ(p.bytes, "\x81\xA3"
                       "dev\x80");
    EXPECT_EQ(p.count, 0);
}

TEST_F(PackDirtyTree, RemovedSubtreeIsSentAsNil) {
    node("dev/in/w", makePropertyData(int64_t(1)));
    flush();
    Packed p = packNextFlush([&] { node("dev/in")->remove(true); });
    // The removed group is sent as one nil under its parent rather than as its children.
    EXPECT_EQ(p.bytes, "\x81\xA3"
                       "dev\x81\xA2in\xC0");
    EXPECT_EQ(p.count, 1);
}

TEST_F(PackDirtyTree, EditedGroupWithoutValueIsAnEmptyMap) {
    auto g = node("g");
    auto nan = node("n", makePropertyData(0.0));
    flush();
    Packed p = packNextFlush([&] {
        g->assign(IntrusivePtr<PropertyDataBase>(), ChangeOrigin::user);
        nan->assign(makePropertyData(std::nan("")), ChangeOrigin::user);
    });
    // The group edited without a value becomes an empty map and the NaN value becomes nil; both
    // edits are counted.
    EXPECT_EQ(p.bytes, "\x82\xA1g\x80\xA1n\xC0");
    EXPECT_EQ(p.count, 2);
}

// An empty pointer packs as nil, integers take the shortest form that holds them, doubles always
// take nine bytes even for 1.0, and infinity packs as nil like NaN above.
TEST(PackPropertyData, SmallestForms) {
    struct Case {
        IntrusivePtr<PropertyDataBase> value;
        std::string bytes;
    } const cases[] = {
        {{}, "\xC0"},
        {makePropertyData(true), "\xC3"},
        {makePropertyData(false), "\xC2"},
        {makePropertyData(int64_t(0)), std::string(1, '\0')},
        {makePropertyData(int64_t(127)), "\x7F"},
        {makePropertyData(int64_t(128)), "\xCC\x80"},
        {makePropertyData(int64_t(65536)), std::string("\xCE\x00\x01\x00\x00", 5)},
        {makePropertyData(int64_t(-32)), "\xE0"},
        {makePropertyData(int64_t(-33)), "\xD0\xDF"},
        {makePropertyData(std::numeric_limits<int64_t>::min()),
         std::string("\xD3\x80\x00\x00\x00\x00\x00\x00\x00", 9)},
        {makePropertyData(1.0), std::string("\xCB\x3F\xF0\x00\x00\x00\x00\x00\x00", 9)},
        {makePropertyData(-0.5), std::string("\xCB\xBF\xE0\x00\x00\x00\x00\x00\x00", 9)},
        {makePropertyData(std::numeric_limits<double>::infinity()), "\xC0"},
        {makePropertyData(std::string("abc")), "\xA3"
                                               "abc"},
        {makePropertyData(std::string(40, 'x')), "\xD9\x28" + std::string(40, 'x')},
    };
    for (auto const& c : cases)
        EXPECT_EQ(packedValue(c.value), c.bytes) << (c.value ? c.value->toString() : "empty");
}
