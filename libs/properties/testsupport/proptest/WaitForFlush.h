// Waits for a store's flush on the pool thread.
#pragma once

#include <properties/PropertyStoreBase.h>

#include <testkit/Eventually.h>

#include <chrono>

namespace proptest {

// Waits until the store has no flush waiting or running and no change left
// to collect; false when it is still busy after `bound`. The thread pool must
// be running.
inline bool waitForFlush(PropertyStoreBase const& store,
                         std::chrono::milliseconds bound = testkit::kEventuallyBound) {
    return testkit::eventually(
        [&store] {
            IntrusivePtr<Property> root = store.root;
            return !store.flushPending() && !root->isDirty();
        },
        bound, std::chrono::milliseconds(1));
}

} // namespace proptest
