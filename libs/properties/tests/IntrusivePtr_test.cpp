/*
 * Tests IntrusivePtr's reference counting with a local counted type whose counting the free
 * functions intrusivePtrAddRef and intrusivePtrRelease below supply. The tests check the count
 * after copy, assignment, move, reset and swap, and that each object is destroyed exactly once.
 * They also swap PropertyData values, and run two threads that copy between two shared slots at
 * once, then check that only the slots still refer to what is left.
 */
#include <properties/IntrusivePtr.h>

#include <properties/PropertyData.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A counted object that records its destruction.
struct Tracked {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() { ++*deaths; }
    std::atomic<int> count{0};
    int* deaths;
};

void intrusivePtrAddRef(Tracked* p) {
    p->count.fetch_add(1);
}

// fetch_sub returns the count before subtracting, so only the release that takes it from 1 to 0
// deletes.
void intrusivePtrRelease(Tracked* p) {
    if (p->count.fetch_sub(1) == 1)
        delete p;
}

TEST(IntrusivePtr, CountsAndDestroysOnce) {
    int deaths = 0;
    {
        IntrusivePtr<Tracked> a(new Tracked(&deaths));
        Tracked* raw = a.get();
        EXPECT_EQ(raw->count, 1);
        IntrusivePtr<Tracked> b(a);
        EXPECT_EQ(raw->count, 2);
        IntrusivePtr<Tracked> c;
        c = b;
        EXPECT_EQ(raw->count, 3);
        IntrusivePtr<Tracked> d(std::move(c));
        EXPECT_FALSE(c);
        EXPECT_EQ(raw->count, 3);
        b.reset();
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->count, 2);
        IntrusivePtr<Tracked> e(new Tracked(&deaths));
        // e's own object drops from 1 to 0 and dies. a's object keeps count 2 (a and e), because
        // the move hands over d's reference without adding one.
        e = std::move(d); // the second object dies here
        EXPECT_EQ(deaths, 1);
        EXPECT_FALSE(d);
        EXPECT_EQ(e, a);
        EXPECT_EQ(raw->count, 2);
    }
    EXPECT_EQ(deaths, 2);
}

// Assigning, swapping and move-assigning a pointer onto itself through a reference must leave one
// reference and destroy nothing.
TEST(IntrusivePtr, SelfCopySwapAndMoveFinish) {
    int deaths = 0;
    IntrusivePtr<Tracked> a(new Tracked(&deaths));
    IntrusivePtr<Tracked>& alias = a;
    a = alias;
    a.swap(alias);
    a = std::move(alias);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(deaths, 0);
}

TEST(IntrusivePtr, SwapExchangesPointees) {
    auto x = makePropertyData(1);
    auto y = makePropertyData(2);
    x.swap(y);
    EXPECT_EQ(x->toInteger(), 2);
    EXPECT_EQ(y->toInteger(), 1);
    EXPECT_EQ(x->refCount(), 1);
}

// The test passes when both loops end and the final counts match the two slots.
TEST(IntrusivePtr, OppositeCopiesBetweenTwoSlotsFinish) {
    IntrusivePtr<PropertyDataBase> a = makePropertyData(1);
    IntrusivePtr<PropertyDataBase> b = makePropertyData(2);
    constexpr int kRounds = 20000;
    std::thread t1([&] {
        for (int i = 0; i < kRounds; ++i) {
            a = b;
            a = makePropertyData(i);
        }
    });
    std::thread t2([&] {
        for (int i = 0; i < kRounds; ++i) {
            b = a;
            b.swap(a);
        }
    });
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Only the two slots refer to what is left.
    if (a == b)
        EXPECT_EQ(a->refCount(), 2);
    else
        EXPECT_EQ(a->refCount(), 1);
}

} // namespace
