#pragma once

#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

#include <string>

namespace layout {

// One choice of an option list: `key` is written to the item's property when chosen, `name` is the
// option node's "name" child, whose value is the display text.
struct MenuOption {
    std::string key;
    IntrusivePtr<Property> name;
};

} // namespace layout
