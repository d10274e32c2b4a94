// A store whose flush a test or benchmark runs itself.
#pragma once

#include <properties/PropertyStore.h>

namespace proptest {

// flush_() is callable from any one thread at a time. Left unstarted, the
// store flushes only when called so; started, its timer flushes too, and the
// two must then not run at once.
class FlushableStore : public PropertyStore {
public:
    using PropertyStoreBase::flush_;
};

} // namespace proptest
