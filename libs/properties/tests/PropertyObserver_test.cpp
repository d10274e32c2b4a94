/*
 * Exercises PropertyObserver, which resolves a dotted path through a PropertyEnvironment, binds to
 * the node it reaches and reports that node's value to a callback. Each update resolves the path
 * again. A complete binding calls the callback at once and then on each flush that reports the
 * node, while a partial one binds to the deepest existing node without an immediate call.
 * Observers must be owned by a shared_ptr, and neither removal of the bound node nor destruction
 * of the observer may leave an entry behind on a node.
 */
#include <properties/PropertyObserver.h>

#include <proptest/StoreTest.h>

#include <atomic>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

// Records what an observer's callback hears.
struct Heard {
    // The returned callback captures this, so a Heard must outlive every observer using it; the
    // mutex is there because flushes may call it on another thread.
    PropertyObserver::Callback callback() {
        return [this](IntrusivePtr<PropertyDataBase> const& v) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(v ? v->toString() : "<empty>");
        };
    }
    Texts get() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    std::mutex mutex;
    Texts texts;
};

class PropertyObserverTest : public proptest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        env = std::make_unique<PropertyEnvironment>(store.get());
    }
    // env was built from the raw store pointer, so it is dropped before the base teardown runs.
    void TearDown() override {
        env.reset();
        StoreTest::TearDown();
    }
    std::unique_ptr<PropertyEnvironment> env;
};

TEST_F(PropertyObserverTest, BindsWithImmediateCallThenHearsFlushes) {
    auto a = node("a", makePropertyData(true));
    flush();
    Heard heard;
    auto obs = std::make_shared<PropertyObserver>("a");
    EXPECT_EQ(obs->stringValue(), "");
    obs->update(*env, heard.callback());
    obs->update(*env, heard.callback()); // same node: no second binding
    EXPECT_EQ(heard.get(), (Texts{"true"}));
    EXPECT_EQ(obs->node(), a);
    EXPECT_TRUE(obs->complete());
    EXPECT_EQ(obs->stringValue(), "true");

    a->assign(makePropertyData(7), ChangeOrigin::user);
    flush();
    EXPECT_EQ(heard.get(), (Texts{"true", "7"}));
}

TEST_F(PropertyObserverTest, PartialPathHearsChildCreationAsEmpty) {
    auto a = node("a");
    flush();
    Heard heard;
    auto obs = std::make_shared<PropertyObserver>("a.b");
    obs->update(*env, heard.callback());
    EXPECT_TRUE(heard.get().empty()); // partial: no immediate call
    EXPECT_EQ(obs->node(), a);
    EXPECT_FALSE(obs->complete());
    EXPECT_EQ(obs->stringValue(), "");
    EXPECT_TRUE(obs->children().empty());

    // Creating b marks its parent a, so the observer still bound to a hears a's own empty value
    // rather than b's 3.
    a->getOrCreateChild("b", makePropertyData(3));
    flush();
    EXPECT_EQ(heard.get(), (Texts{"<empty>"}));
    // The owner follows the path further.
    obs->update(*env, heard.callback());
    EXPECT_EQ(heard.get(), (Texts{"<empty>", "3"}));
    EXPECT_TRUE(obs->complete());
}

TEST_F(PropertyObserverTest, RemovedNodeGivesOneEmptyCallThenRebinds) {
    auto a = node("a", makePropertyData(1));
    flush();
    Heard heard;
    auto obs = std::make_shared<PropertyObserver>("a");
    obs->update(*env, heard.callback());
    // The removal is heard at the next flush as one call with an empty value, and that flush then
    // drops the observer's entry from a.
    a->remove(true);
    flush();
    EXPECT_EQ(heard.get(), (Texts{"1", "<empty>"}));
    EXPECT_FALSE(obs->complete());
    EXPECT_FALSE(a->hasObservers());

    a->assign(makePropertyData(2), ChangeOrigin::program); // removed and purged: nobody hears it
    flush();
    EXPECT_EQ(heard.get(), (Texts{"1", "<empty>"}));

    auto fresh = node("a", makePropertyData(5));
    flush();
    obs->update(*env, heard.callback());
    EXPECT_EQ(heard.get(), (Texts{"1", "<empty>", "5"}));
    EXPECT_EQ(obs->node(), fresh);
    obs.reset(); // unbinds from fresh, not from the dropped entry of a
    EXPECT_FALSE(fresh->hasObservers());
}

TEST_F(PropertyObserverTest, DestroyedAfterItsEntryWasCleared) {
    auto a = node("a", makePropertyData(1));
    flush();
    Heard heard;
    auto obs = std::make_shared<PropertyObserver>("a");
    obs->update(*env, heard.callback());
    // Another entry on the same node after the flush dropped ours.
    a->remove(true);
    flush();
    // obs's own entry is already gone, so destroying obs must leave this newer entry on a
    // untouched.
    int later = 0;
    auto other = a->addObserver([&](auto const&, ChangeOrigin) { ++later; });
    obs.reset();
    EXPECT_TRUE(a->hasObservers());
    a->removeObserver(other);
    EXPECT_FALSE(a->hasObservers());
}

TEST_F(PropertyObserverTest, DroppingTheLastReferenceInsideItsCallback) {
    auto a = node("a", makePropertyData(1));
    auto b = node("b", makePropertyData(1));
    flush();
    // The callback releases the observer's last owner on the flush thread,
    // with a's observer mutex held.
    auto obs = std::make_shared<PropertyObserver>("a");
    std::shared_ptr<PropertyObserver> owner = obs;
    std::atomic<int> calls{0};
    obs->update(*env, [&](IntrusivePtr<PropertyDataBase> const&) {
        // The first call is the immediate one from update with value 1; the second comes from the
        // flush after assigning 2 and drops the last owner inside the callback.
        if (++calls == 2)
            owner.reset();
    });
    obs.reset();
    // Also a node whose last reference goes inside its own observer.
    auto holder = std::make_shared<IntrusivePtr<Property>>(b);
    // holder keeps b alive after b.reset(), and b's own observer releases it during the flush that
    // reports b's removal.
    b->addObserver([holder](auto const&, ChangeOrigin) { holder->reset(); });
    b->remove(true);
    b.reset();
    a->assign(makePropertyData(2), ChangeOrigin::program);
    flush();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(a->hasObservers());
    // The observer died during its second call and its entry went with it, so value 3 is not
    // heard.
    a->assign(makePropertyData(3), ChangeOrigin::program);
    flush();
    EXPECT_EQ(calls, 2);
}

TEST_F(PropertyObserverTest, ScopedPathAndChildren) {
    auto hdmi = node("inputs/hdmi");
    node("inputs/hdmi/w", makePropertyData(1280));
    node("inputs/hdmi/h", makePropertyData(720));
    node("inputs/hdmi/gone")->remove(true);
    PropertyEnvironment::Scope scope(*env);
    scope.add("input", hdmi);
    Heard heard;
    auto w = std::make_shared<PropertyObserver>("input.w");
    w->update(*env, heard.callback());
    EXPECT_EQ(heard.get(), (Texts{"1280"}));

    auto list = std::make_shared<PropertyObserver>("inputs.hdmi");
    list->update(*env, [](auto const&) {});
    std::vector<std::string> names;
    for (auto& c : list->children())
        names.push_back(c->name());
    // Children come in name order, and the removed "gone" is not listed even though no flush has
    // run since its removal.
    EXPECT_EQ(names, (std::vector<std::string>{"h", "w"}));
}

TEST_F(PropertyObserverTest, UnbindingRacesWithFlushes) {
    auto a = node("a", makePropertyData(0));
    flush();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            a->assign(makePropertyData(i), ChangeOrigin::program);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Each observer binds and is destroyed at once while the writer keeps flushes coming;
    // afterwards no entry may remain on a.
    for (int i = 0; i < 300; ++i) {
        auto obs = std::make_shared<PropertyObserver>("a");
        obs->update(*env, [](auto const&) {});
    }
    stop = true;
    writer.join();
    flush();
    EXPECT_FALSE(a->hasObservers());
}

TEST_F(PropertyObserverTest, BindingNeedsSharedOwnership) {
    node("a");
    PropertyObserver unowned("a");
    // update needs the observer's own shared_ptr, so an object not owned by one throws
    // std::bad_weak_ptr.
    EXPECT_THROW(unowned.update(*env, [](auto const&) {}), std::bad_weak_ptr);
}

} // namespace
