// Shared set-up of the store tests: a started store on a running pool.
#pragma once

#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>
#include <proptest/WaitForFlush.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Holds the pool's worker busy until released, so writes made meanwhile land
// in one flush however slowly the test runs.
class WorkerBlock {
public:
    WorkerBlock() {
        auto entered = std::make_shared<std::promise<void>>();
        auto done = entered->get_future();
        boost::asio::post(ThreadPool::ioContext(), [entered, gate = gate_] {
            entered->set_value();
            gate->wait();
        });
        done.wait();
    }
    ~WorkerBlock() { release(); }
    void release() {
        if (!released_) {
            released_ = true;
            open_.set_value();
        }
    }

private:
    std::promise<void> open_;
    std::shared_ptr<std::shared_future<void>> gate_ =
        std::make_shared<std::shared_future<void>>(open_.get_future());
    bool released_ = false;
};

// Records observer calls (value text or "<empty>", origin) across threads.
struct CallLog {
    void add(IntrusivePtr<PropertyDataBase> const& v, ChangeOrigin origin) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(v ? v->toString() : "<empty>", origin);
    }
    std::vector<std::pair<std::string, ChangeOrigin>> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    Property::Observer observer() {
        return [this](IntrusivePtr<PropertyDataBase> const& v, ChangeOrigin origin) { add(v, origin); };
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, ChangeOrigin>> calls;
};

class StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ThreadPool::start_(1); }
    static void TearDownTestSuite() { ThreadPool::stop(); }

    void SetUp() override {
        store = std::make_shared<PropertyStore>();
        store->start();
    }

    void TearDown() override {
        ASSERT_TRUE(proptest::waitForFlush(*store));
        store.reset();
    }

    IntrusivePtr<Property> root() const { return store->root; }

    // Creates (or finds) the node at a "/"-separated path below the root.
    IntrusivePtr<Property> node(std::string const& path, IntrusivePtr<PropertyDataBase> value = {}) {
        IntrusivePtr<Property> n = store->root;
        size_t pos = 0;
        while (pos <= path.size()) {
            size_t end = path.find('/', pos);
            if (end == std::string::npos)
                end = path.size();
            std::string segment = path.substr(pos, end - pos);
            if (end == path.size()) {
                n = n->getOrCreateChild(segment, value);
            } else {
                auto child = n->findChild(segment);
                n = child ? child : n->getOrCreateChild(segment, {});
            }
            pos = end + 1;
        }
        return n;
    }

    void flush() { ASSERT_TRUE(proptest::waitForFlush(*store)); }

    std::shared_ptr<PropertyStore> store;
};
