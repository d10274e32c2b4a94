// A started store on a running pool, for one test.
#pragma once

#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/PropertyPath.h>
#include <proptest/WaitForFlush.h>
#include <proptest/meetPoolThread.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace proptest {

// The pool runs one thread for the test suite; each test gets a started
// store of its own. A fixture that adds parts which write to the store or run
// on the pool drops them in its TearDown, then calls this one's: it waits for
// the last flush, meets the pool thread and lets the store go, so that what
// the fixture keeps after (a log capture) outlives the pool's last use of it.
class StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThreadPool::start_(1); }
    static void TearDownTestSuite() { ThreadPool::stop(); }

    void SetUp() override {
        store = std::make_shared<PropertyStore>();
        store->start();
    }

    void TearDown() override {
        EXPECT_TRUE(waitForFlush(*store));
        meetPoolThread();
        store.reset();
    }

    IntrusivePtr<Property> root() const { return store->root; }

    // Creates (or finds) the node at a "/"-separated path below the root.
    IntrusivePtr<Property> node(std::string const& path, IntrusivePtr<PropertyDataBase> value = {}) {
        return makeNode(store->root, path, value);
    }

    void flush() { ASSERT_TRUE(waitForFlush(*store)); }

    std::shared_ptr<PropertyStore> store;
};

} // namespace proptest
