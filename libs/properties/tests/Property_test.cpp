#include <properties/Property.h>

#include <proptest/CallLog.h>
#include <proptest/StoreTest.h>
#include <proptest/WorkerBlock.h>

#include <atomic>
#include <thread>

namespace {

using proptest::CallLog;
using proptest::WorkerBlock;
using PropertyTree = proptest::StoreTest;

TEST_F(PropertyTree, CreateFindAndPaths) {
    auto b = node("a/b", makePropertyData(5));
    auto a = root()->findChild("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path(), "/root/a");
    EXPECT_EQ(b->path(), "/root/a/b");
    EXPECT_EQ(b->name(), "b");
    EXPECT_EQ(Property::path(*b, "c"), "/root/a/b/c");
    EXPECT_EQ(root()->path(), "/root");
    EXPECT_EQ(a->findChild("b"), b);
    EXPECT_FALSE(a->findChild("c"));
    EXPECT_EQ(b->value()->toInteger(), 5);
    EXPECT_FALSE(a->value());
    EXPECT_EQ(b->changeMark(), ChangeOrigin::program);
    EXPECT_EQ(a->changeMark(), ChangeOrigin::program);
    EXPECT_TRUE(b->isDirty() && a->isDirty());
    flush();
    EXPECT_EQ(b->changeMark(), ChangeOrigin::none);
    EXPECT_FALSE(b->isDirty());
}

TEST_F(PropertyTree, ChildrenInNameOrder) {
    for (auto name : {"b", "B", "a", "ab", "\x80"})
        root()->getOrCreateChild(name, {});
    std::vector<std::string> names;
    for (auto& c : root()->children())
        names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\x80"}));
}

TEST_F(PropertyTree, GetOrCreateExistingChild) {
    auto x = node("x", makePropertyData(1));
    flush();

    // Equal default: nothing changes, no flush.
    EXPECT_EQ(root()->getOrCreateChild("x", makePropertyData(1)), x);
    EXPECT_FALSE(store->flushPending());
    EXPECT_EQ(x->changeMark(), ChangeOrigin::none);

    // Different default: the child takes it, with origin 1.
    x->assign(makePropertyData(1), ChangeOrigin::user);
    flush();
    EXPECT_EQ(root()->getOrCreateChild("x", makePropertyData("1")), x);
    EXPECT_EQ(x->value()->type(), 's');
    EXPECT_EQ(x->changeMark(), ChangeOrigin::program);
    flush();

    // Empty default empties the value.
    root()->getOrCreateChild("x", {});
    EXPECT_FALSE(x->value());
    EXPECT_EQ(x->changeMark(), ChangeOrigin::program);
}

TEST_F(PropertyTree, AssignStoresOriginAtLeastOne) {
    auto x = node("x");
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {-4, 1}};
    for (auto [origin, mark] : cases) {
        auto v = makePropertyData(origin);
        auto stored = x->assign(v, static_cast<ChangeOrigin>(origin));
        EXPECT_EQ(stored, v);
        EXPECT_EQ(x->value(), v);
        EXPECT_EQ(x->changeMark(), static_cast<ChangeOrigin>(mark)) << origin;
        EXPECT_TRUE(root()->isDirty());
    }
}

TEST_F(PropertyTree, RemoveMarksAndDetachesAtOnce) {
    auto b = node("a/b");
    auto c = node("a/b/c");
    auto a = root()->findChild("a");
    flush();

    b->remove(true);
    EXPECT_TRUE(b->isRemoved());
    EXPECT_TRUE(c->isRemoved());
    EXPECT_EQ(b->parent_(), nullptr);
    EXPECT_EQ(c->parent_(), nullptr);
    EXPECT_FALSE(a->findChild("b"));
    EXPECT_EQ(a->changeMark(), ChangeOrigin::program);
    EXPECT_EQ(b->changeMark(), ChangeOrigin::program);
    EXPECT_TRUE(a->isDirty());
    // Still held by the children set until the flush purges it.
    EXPECT_EQ(b->refCount(), 2);
    flush();
    EXPECT_EQ(b->refCount(), 1);
    // Out of the tree, they keep the paths they had.
    EXPECT_EQ(b->path(), "/root/a/b");
    EXPECT_EQ(c->path(), "/root/a/b/c");
}

TEST_F(PropertyTree, ReleasingARemovedNodeWhileItsChildIsWritten) {
    // The layout may hold and write a child of a removed subtree while the
    // pool drops the subtree's last reference, which unlinks that child.
    for (int round = 0; round < 20; ++round) {
        auto x = node("x");
        auto c = node("x/c", makePropertyData(0));
        x->remove(true);
        flush(); // purged: this test holds the last reference to x
        std::atomic<bool> go{false};
        std::thread writer([&] {
            while (!go.load())
                std::this_thread::yield();
            c->assign(makePropertyData(round), ChangeOrigin::user);
        });
        go = true;
        x.reset();
        writer.join();
        EXPECT_EQ(c->parent_(), nullptr);
        EXPECT_EQ(c->path(), "/root/x/c");
    }
}

TEST_F(PropertyTree, RemoveThatChangesNothingRequestsNoFlush) {
    auto b = node("a/b");
    flush();
    b->remove(false); // no children
    EXPECT_FALSE(store->flushPending());
    EXPECT_EQ(b->changeMark(), ChangeOrigin::none);

    b->remove(true);
    flush();
    b->remove(true); // already removed
    EXPECT_FALSE(store->flushPending());
    EXPECT_EQ(b->changeMark(), ChangeOrigin::none);
}

TEST_F(PropertyTree, RemoveChildrenMarksParent) {
    auto a = node("a");
    auto b1 = node("a/b1");
    auto b2 = node("a/b2");
    flush();
    a->remove(false);
    EXPECT_FALSE(a->isRemoved());
    EXPECT_TRUE(b1->isRemoved() && b2->isRemoved());
    EXPECT_EQ(a->changeMark(), ChangeOrigin::program);
    flush();
    EXPECT_TRUE(a->children().empty());
    EXPECT_EQ(b1->refCount(), 1);
}

TEST_F(PropertyTree, RecreatingRemovedNameBeforeFlush) {
    auto old = node("a", makePropertyData(1));
    auto oldChild = node("a/c", makePropertyData(2));
    flush();
    CallLog heard;
    old->addObserver(heard.observer());

    WorkerBlock block;
    old->remove(true);
    auto fresh = root()->getOrCreateChild("a", makePropertyData(3));
    EXPECT_NE(fresh, old);
    EXPECT_EQ(root()->findChild("a"), fresh);
    EXPECT_EQ(fresh->value()->toInteger(), 3);
    EXPECT_EQ(fresh->changeMark(), ChangeOrigin::program);
    // The old node's descendants moved under the new node, still removed.
    EXPECT_TRUE(oldChild->isRemoved());
    EXPECT_FALSE(fresh->findChild("c"));
    EXPECT_EQ(oldChild->refCount(), 2);
    block.release();
    flush();

    // The old node's observer heard its removal and was dropped.
    EXPECT_EQ(heard.get(), (std::vector<std::pair<std::string, ChangeOrigin>>{{"1", ChangeOrigin::program}}));
    EXPECT_FALSE(old->hasObservers());
    EXPECT_EQ(old->refCount(), 1);
    EXPECT_EQ(oldChild->refCount(), 1); // purged from under the new node
}

TEST_F(PropertyTree, ChildMadeUnderARemovedNodeMovesToItsSuccessor) {
    // A holder of a removed node may still make children below it; when the
    // name is made anew before the purge, they move to the new node and must
    // point at it, for the old one goes with the flush.
    auto old = node("a");
    flush();
    WorkerBlock block;
    old->remove(true);
    auto late = old->getOrCreateChild("c", makePropertyData(1));
    auto fresh = root()->getOrCreateChild("a", {});
    EXPECT_EQ(late->parent_(), fresh.get());
    EXPECT_EQ(fresh->findChild("c"), late);
    block.release();
    flush();
    old.reset();
    EXPECT_EQ(late->path(), "/root/a/c");
    late->assign(makePropertyData(2), ChangeOrigin::user);
    EXPECT_TRUE(fresh->isDirty());
    flush();
    EXPECT_EQ(fresh->findChild("c")->value()->toInteger(), 2);
}

TEST_F(PropertyTree, ObserversNewestFirstAndRemovable) {
    auto x = node("x");
    flush();
    std::vector<int> order;
    x->addObserver([&](auto const&, ChangeOrigin) { order.push_back(1); });
    auto second = x->addObserver([&](auto const&, ChangeOrigin) { order.push_back(2); });
    x->addObserver([&](auto const&, ChangeOrigin) { order.push_back(3); });
    x->assign(makePropertyData(1), ChangeOrigin::program);
    flush();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    order.clear();
    x->removeObserver(second);
    x->removeObserver(second); // unknown handle: nothing
    x->assign(makePropertyData(2), ChangeOrigin::program);
    flush();
    EXPECT_EQ(order, (std::vector<int>{3, 1}));
}

} // namespace
