#pragma once

// Test support: a real PropertyStore on the thread pool, dotted-path writes,
// a wait for the store's flush, and helpers to build pages in code.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/PropertyPath.h>
#include <proptest/WaitForFlush.h>

#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

namespace layout::test {

class LayoutFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ThreadPool::running())
            ThreadPool::start_(1);
    }

    void SetUp() override {
        store = std::make_shared<PropertyStore>();
        store->start();
        engine = std::make_shared<Engine>(store);
    }

    void TearDown() override {
        pages.clear();
        engine.reset();
        sync();
        store.reset();
    }

    // Writes value at a dotted path below the root, creating missing nodes.
    IntrusivePtr<Property> set(std::string const& path, IntrusivePtr<PropertyDataBase> value) {
        auto node = nodeAt(path);
        node->assign(value, ChangeOrigin::program);
        return node;
    }

    // The node at a dotted path, created (without value) where missing; the
    // last node's value is cleared.
    IntrusivePtr<Property> nodeAt(std::string const& path) {
        return proptest::makeNode(store->root, path, {}, '.');
    }

    void remove(std::string const& path) { nodeAt(path)->remove(true); }

    // Returns once every change made before the call has been flushed and its
    // observers have run.
    void sync() {
        ASSERT_TRUE(proptest::waitForFlush(*store, std::chrono::seconds(30))) << "no flush within 30 s";
    }

    // A page of this engine, registered in the engine's sorted list.
    std::shared_ptr<Page> makePage(std::string const& name, std::string const& next = std::string()) {
        auto page = std::make_shared<Page>(engine, name, next);
        pages.push_back(page);
        std::vector<std::shared_ptr<Page>> sorted = pages;
        std::sort(sorted.begin(), sorted.end(),
                  [](auto const& a, auto const& b) { return a->name < b->name; });
        engine->swapPages(sorted);
        return page;
    }

    template <typename T, typename... Args> T& add(std::shared_ptr<Page> const& page, Args&&... args) {
        auto drawable = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *drawable;
        page->drawables.add(std::move(drawable));
        return ref;
    }

    std::shared_ptr<PropertyStore> store;
    std::shared_ptr<Engine> engine;
    std::vector<std::shared_ptr<Page>> pages;
};

// A drawable that runs a function when observed or drawn.
class HookDrawable : public DrawableBase {
public:
    std::function<void()> onObserve;
    std::function<void()> onDraw;

    void draw(CanvasBase&, DrawState&) override {
        if (onDraw)
            onDraw();
    }
    void observe(PropertyEnvironment&) override {
        if (onObserve)
            onObserve();
    }
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const&) override {
        auto copy = std::make_unique<HookDrawable>();
        copy->onObserve = onObserve;
        copy->onDraw = onDraw;
        return copy;
    }
    std::string toString() override { return "Hook()"; }
};

} // namespace layout::test
