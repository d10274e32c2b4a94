/*
 * Tests PropertyStore's flush. Writes and structure changes mark nodes with the origin of the
 * change. Each flush hands the flush callback one snapshot tree of the marked nodes and their
 * ancestors, then calls the observers of nodes whose value changed, that gained a child, or that
 * were removed. The fixture flattens every snapshot into lines such as "/root/x:1", where the
 * number is the mark: 0 for an ancestor only on the way, 1 for program, 2 for user. Removed nodes
 * are reported once with their subtree; after that their observers are dropped and they leave the
 * tree.
 */
#include <properties/PropertyStore.h>

#include <proptest/CallLog.h>
#include <proptest/FlushableStore.h>
#include <proptest/StoreTest.h>
#include <proptest/WorkerBlock.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using proptest::CallLog;
using proptest::WorkerBlock;
using Calls = std::vector<std::pair<std::string, ChangeOrigin>>;

// Flattens a snapshot into "path:origin[:removed]" lines, pre-order.
void flatten(PropertyStoreDirtyNode const& s, std::vector<std::string>& out) {
    // The origin is printed as its integer value, and children follow their parent, so one
    // snapshot reads top down.
    out.push_back(s.node->path() + ":" + std::to_string(static_cast<int>(s.valueOrigin)) +
                  (s.removed ? ":removed" : ""));
    for (auto const& c : s.children)
        flatten(c, out);
}

class PropertyStoreTest : public proptest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The callback may run on the flush thread, so the lines are built outside the lock and
        // only the push is guarded.
        store->flushCallback = [this](PropertyStoreDirtyNode const& s) {
            std::vector<std::string> lines;
            flatten(s, lines);
            std::lock_guard<std::mutex> lock(mutex_);
            snapshots_.push_back(lines);
        };
    }

    std::vector<std::vector<std::string>> snapshots() {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshots_;
    }
    void clearSnapshots() {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshots_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::string>> snapshots_;
};

TEST_F(PropertyStoreTest, BurstOfWritesGivesOneCallWithTheLastWrite) {
    auto x = node("x");
    flush();
    clearSnapshots();
    CallLog log;
    x->addObserver(log.observer());
    {
        // With the block held, all three writes land before any flush, so a single flush reports
        // only the last value and origin: 3 by program, shown as ":1".
        WorkerBlock block;
        x->assign(makePropertyData(1), ChangeOrigin::user);
        x->assign(makePropertyData(2), ChangeOrigin::user);
        x->assign(makePropertyData(3), ChangeOrigin::program);
    }
    flush();
    EXPECT_EQ(log.get(), (Calls{{"3", ChangeOrigin::program}}));
    ASSERT_EQ(snapshots().size(), 1u);
    EXPECT_EQ(snapshots()[0], (std::vector<std::string>{"/root:0", "/root/x:1"}));
}

TEST_F(PropertyStoreTest, CreationMarksParentAndCallsItsObservers) {
    auto a = node("a");
    flush();
    clearSnapshots();
    CallLog parentLog;
    a->addObserver(parentLog.observer());
    {
        WorkerBlock block;
        // Creating b marks a with program even though a's value stays empty, so a's observer hears
        // "<empty>".
        a->getOrCreateChild("b", makePropertyData(5));
    }
    flush();
    ASSERT_EQ(snapshots().size(), 1u);
    EXPECT_EQ(snapshots()[0], (std::vector<std::string>{"/root:0", "/root/a:1", "/root/a/b:1"}));
    EXPECT_EQ(parentLog.get(), (Calls{{"<empty>", ChangeOrigin::program}}));
}

TEST_F(PropertyStoreTest, AncestorsOnTheWayCallNoObserver) {
    auto a = node("a");
    auto b = node("a/b");
    flush();
    clearSnapshots();
    CallLog parentLog, rootLog;
    a->addObserver(parentLog.observer());
    root()->addObserver(rootLog.observer());
    // Only b is written, as user, so a and the root appear with mark 0, just as the path to b, and
    // none of their observers is called.
    b->assign(makePropertyData(1), ChangeOrigin::user);
    flush();
    ASSERT_EQ(snapshots().size(), 1u);
    EXPECT_EQ(snapshots()[0], (std::vector<std::string>{"/root:0", "/root/a:0", "/root/a/b:2"}));
    EXPECT_TRUE(parentLog.get().empty());
    EXPECT_TRUE(rootLog.get().empty());
}

TEST_F(PropertyStoreTest, RemovalReportsWholeSubtreeThenDropsObservers) {
    auto a = node("a", makePropertyData(1));
    auto b = node("a/b", makePropertyData(2));
    auto other = node("z");
    flush();
    clearSnapshots();
    CallLog aLog, bLog;
    a->addObserver(aLog.observer());
    b->addObserver(bLog.observer());
    {
        WorkerBlock block;
        a->remove(true);
    }
    flush();
    // The root carries mark 1 for losing a, and both a and b are listed as removed; each observer
    // hears the value its node still held, with origin program.
    ASSERT_EQ(snapshots().size(), 1u);
    EXPECT_EQ(snapshots()[0],
              (std::vector<std::string>{"/root:1", "/root/a:1:removed", "/root/a/b:1:removed"}));
    EXPECT_EQ(aLog.get(), (Calls{{"1", ChangeOrigin::program}}));
    EXPECT_EQ(bLog.get(), (Calls{{"2", ChangeOrigin::program}}));
    EXPECT_FALSE(a->hasObservers());
    EXPECT_FALSE(b->hasObservers());
    EXPECT_FALSE(root()->findChild("a"));
    // After the purge this test holds the only reference to a.
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(b->refCount(), 2); // still in a's set, which left the tree

    // A purged node can still be written; no flush reports it.
    clearSnapshots();
    a->assign(makePropertyData(9), ChangeOrigin::program);
    flush();
    // The loop accepts any number of snapshots, but none of them may list a, since a is out of the
    // tree.
    for (auto const& s : snapshots())
        EXPECT_EQ(s, (std::vector<std::string>{"/root:0"}));
}

TEST_F(PropertyStoreTest, SnapshotListsDirtyChildrenInNameOrderWhateverTheWriteOrder) {
    // Twelve children; the flush learns of the dirty ones in the order they
    // were written, and puts a few of them in order differently from many.
    std::vector<IntrusivePtr<Property>> kids;
    // Children a to l are made in index order, so sorting the written indices gives name order;
    // for example, written {9, 2} expects p/c before p/j.
    for (char c = 'a'; c <= 'l'; ++c)
        kids.push_back(node(std::string("p/") + c));
    flush();
    struct Case {
        char const* what;
        std::vector<int> written; // indices into kids, in write order
    } const cases[] = {
        {"one", {7}},
        {"two backwards", {9, 2}},
        {"a few shuffled", {11, 0, 5}},
        {"most backwards", {11, 10, 9, 8, 7, 6, 5, 4, 3, 1}},
        {"all shuffled twice", {3, 8, 0, 11, 5, 2, 9, 1, 10, 4, 7, 6, 3, 8}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        clearSnapshots();
        std::vector<std::string> expected{"/root:0", "/root/p:0"};
        std::vector<int> sorted = c.written;
        std::sort(sorted.begin(), sorted.end());
        // Indices written twice, such as 3 and 8 in the last case, yield one line each.
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (int i : sorted)
            expected.push_back(kids[i]->path() + ":2");
        {
            WorkerBlock block;
            for (int i : c.written)
                kids[i]->assign(makePropertyData(i), ChangeOrigin::user);
        }
        flush();
        ASSERT_EQ(snapshots().size(), 1u);
        EXPECT_EQ(snapshots()[0], expected);
    }
}

TEST_F(PropertyStoreTest, WritersOnManyThreadsAreAllReported) {
    // Writers on three threads, each on its own leaves of a shared tree, and a
    // fourth making and removing nodes beside them, while flushes run: every
    // leaf's observer hears its last value.
    constexpr int kLeaves = 60;
    constexpr int kRounds = 300;
    std::vector<IntrusivePtr<Property>> leaves;
    // Leaf i lives under g(i%4)/h(i%5), so leaf 7 sits at g3/h2/v7, and leaves of different
    // writers share parents.
    for (int i = 0; i < kLeaves; ++i)
        leaves.push_back(
            node("g" + std::to_string(i % 4) + "/h" + std::to_string(i % 5) + "/v" + std::to_string(i)));
    flush();
    std::vector<std::atomic<std::int64_t>> heard(kLeaves);
    for (int i = 0; i < kLeaves; ++i) {
        heard[i] = -1;
        // Empty values are skipped, so -1 stays until a real value arrives.
        leaves[i]->addObserver([&heard, i](IntrusivePtr<PropertyDataBase> const& v, ChangeOrigin) {
            if (v)
                heard[i] = v->toInteger();
        });
    }
    std::atomic<bool> writing{true};
    std::thread churn([&] {
        for (int i = 0; writing.load(); ++i) {
            // Even rounds remove the node they just made, so tmp children of the g nodes keep
            // appearing and vanishing beside the leaves.
            auto n = node("g" + std::to_string(i % 4) + "/tmp" + std::to_string(i % 3), makePropertyData(i));
            if (i % 2 == 0)
                n->remove(true);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            // Writer t takes leaves t, t+3, t+6 and so on, twenty in all, and its last round
            // writes kRounds-1, that is 299, to each of them.
            for (int r = 0; r < kRounds; ++r)
                for (int i = t; i < kLeaves; i += 3)
                    leaves[i]->assign(makePropertyData(r), ChangeOrigin::user);
        });
    }
    for (auto& w : writers)
        w.join();
    writing = false;
    churn.join();
    flush();
    for (int i = 0; i < kLeaves; ++i)
        EXPECT_EQ(heard[i].load(), kRounds - 1) << leaves[i]->path();
}

TEST_F(PropertyStoreTest, WriteDuringFlushGetsASecondFlush) {
    auto a = node("a");
    auto b = node("b");
    flush();
    clearSnapshots();
    CallLog bLog;
    b->addObserver(bLog.observer());
    // This observer writes b while a's flush is running; that write must come in its own later
    // snapshot, after the one for a.
    a->addObserver([&](IntrusivePtr<PropertyDataBase> const& v, ChangeOrigin) {
        if (v && v->toInteger() == 1)
            b->assign(makePropertyData("from a"), ChangeOrigin::program);
    });
    a->assign(makePropertyData(1), ChangeOrigin::program);
    flush();
    EXPECT_EQ(bLog.get(), (Calls{{"from a", ChangeOrigin::program}}));
    auto snaps = snapshots();
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0], (std::vector<std::string>{"/root:0", "/root/a:1"}));
    EXPECT_EQ(snaps[1], (std::vector<std::string>{"/root:0", "/root/b:1"}));
}

TEST_F(PropertyStoreTest, EmptyFlushStillCallsTheCallback) {
    flush();
    clearSnapshots();
    // With nothing marked, the requested flush still delivers a snapshot that holds only the root,
    // with mark 0.
    store->requestFlush();
    flush();
    EXPECT_EQ(snapshots(), (std::vector<std::vector<std::string>>{{"/root:0"}}));
}

TEST_F(PropertyStoreTest, ThrowingObserverAndCallbackAreContained) {
    auto x = node("x");
    flush();
    CallLog log;
    x->addObserver(log.observer());
    // Observers run newest first, so this throwing one runs before log; log still hearing both
    // values shows that a throw does not skip the rest.
    x->addObserver([](auto const&, ChangeOrigin) { throw std::runtime_error("observer boom"); });
    int callbacks = 0;
    store->flushCallback = [&](PropertyStoreDirtyNode const&) {
        ++callbacks;
        throw std::runtime_error("callback boom");
    };
    std::ostringstream captured;
    // std::clog is redirected into a string so the failure messages can be checked, and it is
    // restored before any expectation runs.
    auto* old = std::clog.rdbuf(captured.rdbuf());
    x->assign(makePropertyData(1), ChangeOrigin::program);
    flush();
    x->assign(makePropertyData(2), ChangeOrigin::program);
    flush();
    std::clog.rdbuf(old);
    EXPECT_EQ(log.get(), (Calls{{"1", ChangeOrigin::program}, {"2", ChangeOrigin::program}}));
    EXPECT_EQ(callbacks, 2);
    auto text = captured.str();
    EXPECT_NE(text.find("Property observer of /root/x failed: observer boom\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Property flush callback failed: callback boom\n"), std::string::npos) << text;
}

TEST_F(PropertyStoreTest, ObserverMayChangeItsOwnNodesList) {
    auto x = node("x");
    flush();
    CallLog added;
    Property::ObserverHandle self = 0;
    int calls = 0;
    // The observer removes itself and adds a new one from inside its call; the new one is not
    // called in the same flush, and the removed one is not called again.
    self = x->addObserver([&](auto const&, ChangeOrigin) {
        ++calls;
        x->removeObserver(self);
        x->addObserver(added.observer());
    });
    x->assign(makePropertyData(1), ChangeOrigin::program);
    flush();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(added.get().empty());
    x->assign(makePropertyData(2), ChangeOrigin::program);
    flush();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(added.get(), (Calls{{"2", ChangeOrigin::program}}));
}

TEST_F(PropertyStoreTest, DestroyingTheStoreCallsNothing) {
    auto x = node("a/x");
    flush();
    std::atomic<int> observed{0}, callbacks{0};
    x->addObserver([&](auto const&, ChangeOrigin) { ++observed; });
    store->flushCallback = [&](PropertyStoreDirtyNode const&) { ++callbacks; };
    x->assign(makePropertyData(1), ChangeOrigin::program);
    // Destroying the store with a write still pending must neither call the callback nor any
    // observer, and it leaves x removed and held only by this test.
    store.reset();
    // Any flush timer armed above would have fired before this one.
    auto sentinel = std::make_shared<PropertyStore>();
    sentinel->start();
    sentinel->requestFlush();
    ASSERT_TRUE(proptest::waitForFlush(*sentinel));
    EXPECT_EQ(observed, 0);
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(x->isRemoved());
    EXPECT_EQ(x->refCount(), 1);
    store = sentinel;
}

TEST_F(PropertyStoreTest, StartNeedsSharedOwnership) {
    PropertyStore unowned;
    // start needs the store's own shared_ptr, so a store on the stack throws std::bad_weak_ptr.
    EXPECT_THROW(unowned.start(), std::bad_weak_ptr);
}

TEST_F(PropertyStoreTest, ConcurrentWritersAndStructureChanges) {
    auto x = node("a/x");
    flush();
    std::atomic<std::int64_t> last{-1};
    x->addObserver([&](IntrusivePtr<PropertyDataBase> const& v, ChangeOrigin) {
        if (v)
            last = v->toInteger();
    });
    constexpr int kWrites = 2000;
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            // The churn makes tmp0 to tmp6 with a leaf each and removes every third one, changing
            // the root's children while x is being written.
            auto n = root()->getOrCreateChild("tmp" + std::to_string(i % 7), makePropertyData(i));
            n->getOrCreateChild("leaf", makePropertyData(i));
            if (i % 3 == 0)
                n->remove(true);
        }
    });
    for (int i = 0; i < kWrites; ++i)
        x->assign(makePropertyData(i), i % 2 ? ChangeOrigin::user : ChangeOrigin::program);
    churn.join();
    flush();
    EXPECT_EQ(last, kWrites - 1);
}

// The root's mark comes from the creation or removal of one of its children,
// made under the tree lock, so each snapshot that carries it lists a child,
// and each one that lists a child carries it: neither comes a flush early or
// once more a flush late, however the flushes fall between the changes.
TEST(PropertyStoreRoot, ItsMarkComesInTheSnapshotOfItsChild) {
    // Never started: only the thread below flushes it.
    auto store = std::make_shared<proptest::FlushableStore>();
    // mismatches counts snapshots whose root mark and child list disagree, and childSnapshots
    // keeps the check from passing when no child is ever reported.
    std::atomic<int> mismatches{0}, childSnapshots{0};
    store->flushCallback = [&](PropertyStoreDirtyNode const& s) {
        bool const marked = s.valueOrigin != ChangeOrigin::none;
        mismatches += marked != !s.children.empty();
        childSnapshots += !s.children.empty();
    };
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        // flush_ is called directly in a tight loop, so flushes fall between the steps of the
        // creations and removals.
        while (!done.load())
            store->flush_();
    });
    constexpr int kRounds = 20000;
    for (int i = 0; i < kRounds; ++i) {
        // Even indices name n0, n2 and so on, made once and kept; odd ones name n1, n3 and so on,
        // made afresh and then removed, so round 17 recreates the n1 that round 1 removed.
        auto n = store->root->getOrCreateChild("n" + std::to_string(i % 16), {});
        if (i % 2)
            n->remove(true);
    }
    done = true;
    flusher.join();
    store->flush_();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(childSnapshots.load(), 0);
}

} // namespace
