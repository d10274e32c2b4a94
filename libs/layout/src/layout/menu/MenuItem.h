#pragma once

#include <layout/menu/MenuOption.h>
#include <layout/text/TokenizedText.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PropertyObserver;

namespace layout {

// One `item` of a menu, as the reader builds it. Main thread only.
struct MenuItem {
    std::string action;                         // run on press; empty for none
    TokenizedText args{std::string()};          // argument text of the action
    std::string next;                           // menu page to open; "-" goes back one level
    std::shared_ptr<PropertyObserver> property; // shown and edited; null for none
    std::shared_ptr<PropertyObserver> fixtureId;
    std::string options; // option list name or path
    double step = 0;
    double min = 0;
    double max = 0;
    std::shared_ptr<PropertyObserver> condition; // visibility; null when always visible
    bool invert = false;
    std::vector<MenuOption> optionList; // rebuilt by Menu::observe
    std::size_t optionIndex = 0;        // option equal to the property's value; size() for none
};

} // namespace layout
