// The property store the program instantiates (std::make_shared, then start()).
#pragma once

#include <properties/PropertyStoreBase.h>

class PropertyStore : public PropertyStoreBase {
public:
    PropertyStore() = default;
    ~PropertyStore() override;
};
