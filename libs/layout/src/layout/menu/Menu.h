#pragma once

#include <layout/menu/MenuItem.h>

#include <memory>
#include <vector>

class PropertyEnvironment;

namespace layout {

class Page;

// The model of one `menu` element: items, selection, edit mark and press feedback. Lives as long as
// its page, so the selection survives closing and reopening. Main thread only; page invalidations
// go through the page's atomic redraw level.
class Menu {
public:
    explicit Menu(std::weak_ptr<Page> page);

    // When `isDefault`, the new item becomes the one selected on opening (the last such item wins).
    void addItem(MenuItem&& item, bool isDefault);
    // Selects `index` wrapped into the item range, then steps in `forward` direction past hidden
    // items; returns the new selection. A hidden current item is moved off even when `index` equals it.
    int select(int index, bool forward);
    bool isItemVisible(int index) const;
    void setFeedback(bool on);
    // Binds every item's properties and rebuilds the option lists.
    void observe(PropertyEnvironment& env);
    std::vector<MenuOption> buildOptions(MenuItem const& item, PropertyEnvironment& env) const;

    std::weak_ptr<Page> page;
    std::vector<MenuItem> items;
    int selected = 0;
    int initial = 0;
    int editing = -1;
    bool feedback = false;
};

} // namespace layout
