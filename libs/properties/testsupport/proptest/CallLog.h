// Records a property's observer calls for a test.
#pragma once

#include <properties/Property.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace proptest {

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

} // namespace proptest
