// Test helper: waits until a store has no flush waiting or running and no
// change left to collect. The thread pool must be running.
#pragma once

#include <properties/PropertyStoreBase.h>

#include <chrono>
#include <thread>

// Returns false when the store is still busy after `timeout`.
inline bool waitForFlush(PropertyStoreBase const& store,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        IntrusivePtr<Property> root = store.root;
        if (!store.flushPending() && !root->isDirty())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
