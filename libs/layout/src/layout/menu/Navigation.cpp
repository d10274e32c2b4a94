/*
 * Turns rotary and button input into page and menu navigation. Without an open menu, rotation
 * follows each page's next or prev name and a press opens the "menu" page. With one open, a stack
 * of MenuLevel entries holds each nested menu's page and selection; rotation moves the selection
 * or edits the selected value, and a press runs an action, enters or leaves a submenu, or starts
 * or ends an edit. update runs once per frame: it counts down press feedback, closes the menu when
 * an action asked for it, and reports whether a redraw is due.
 */
#include <layout/menu/Navigation.h>

#include <layout/menu/Menu.h>
#include <layout/pages/Engine.h>
#include <layout/pages/Page.h>

#include <layout/core/ObservedValue.h>
#include <zarn/logger/logger>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

namespace layout {

namespace {

// update shows feedback while the countdown is above 2, so after a press the first 5 of these 8
// frames are highlighted, and rotation is ignored for all 8.
constexpr int kPressFeedbackFrames = 8;

// Truncates toward zero; NaN has no integer, and values beyond the 64-bit range saturate instead of
// reaching an undefined conversion.
std::optional<std::int64_t> truncateToInteger(double v) {
    if (std::isnan(v))
        return std::nullopt;
    // 2^63 is exactly representable and one past the int64 maximum, so anything at or above it
    // saturates, while -2^63 itself still converts exactly.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (v >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (v < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

double clampToRange(double v, MenuItem const& item) {
    // The range applies only when min and max differ; equal bounds, such as the default 0 and 0,
    // mean no range. A NaN bound fails every comparison, so it clamps nothing.
    if (item.min != item.max || std::isnan(item.min) || std::isnan(item.max)) {
        if (v < item.min)
            return item.min;
        if (v > item.max)
            return item.max;
    }
    return v;
}

// s steps of `step` added to `current`; no steps add nothing, also for an infinite or NaN step.
double stepped(double current, int steps, double step) {
    // e.g. current 1.5, steps -2, step 0.5 gives 0.5.
    return steps == 0 ? current : steps * step + current;
}

} // namespace

void setPropertyIfChanged(IntrusivePtr<Property> const& node, IntrusivePtr<PropertyDataBase>&& value,
                          ChangeOrigin origin) {
    auto const current = node->value();
    // Nothing is written when both values are missing or equal, so a no-op reports no change; any
    // other difference, including a missing side, assigns.
    if (!current && !value)
        return;
    if (current && value && propertyDataEqual(current, value))
        return;
    node->assign(value, origin);
}

Navigation::MenuLevel::MenuLevel(std::shared_ptr<Page>&& p) : page(std::move(p)) {
    if (page && page->menu) {
        // Visibility needs bound conditions; a page opened for the first time has not been drawn yet.
        page->observe();
        // Opens on the default item, moved forward past hidden items.
        selected = page->menu->select(page->menu->initial, true);
    }
}

// Null unless the selection is in range and visible, so presses and edits never act on a hidden
// item.
MenuItem* Navigation::MenuLevel::selectedItem() const {
    if (!page || !page->menu || selected < 0)
        return nullptr;
    auto& menu = *page->menu;
    if (static_cast<std::size_t>(selected) >= menu.items.size() || !menu.isItemVisible(selected))
        return nullptr;
    return &menu.items[selected];
}

bool Navigation::MenuLevel::setEditing(bool on) {
    // Sets the model's edit mark to the selected index, or -1 when off; returning `on` lets
    // callers assign it to their own editing flag.
    if (page && page->menu)
        page->menu->editing = on ? selected : -1;
    return on;
}

void Navigation::MenuLevel::setFeedback(bool on) {
    if (page && page->menu)
        page->menu->setFeedback(on);
}

void Navigation::MenuLevel::moveSelection(int steps) {
    if (!page || !page->menu)
        return;
    // Summed wide: a large step count must not overflow int.
    std::int64_t const target = std::int64_t(selected) + steps;
    // Wrapped here so the step sign still gives select its search direction; e.g. selected 1,
    // steps -3, n 4: target -2 becomes 2, searched backward. With no items the selection stays.
    int const n = static_cast<int>(page->menu->items.size());
    int const index = n > 0 ? static_cast<int>(((target % n) + n) % n) : selected;
    selected = page->menu->select(index, steps > 0);
}

bool Navigation::MenuLevel::needsRedraw() const {
    return page && page->redrawLevel.load() != kRedrawClean;
}

// Returns whether the item can stay in edit mode: true for float, integer and option values, false
// for booleans, which change in place, and for items with no usable value or no current option.
bool Navigation::MenuLevel::editValue(int steps, ChangeOrigin origin) {
    MenuItem* const item = selectedItem();
    if (!item || !item->property)
        return false;
    auto const node = observedNode(*item->property);
    if (!node)
        return false;
    auto const value = node->value();
    if (!value)
        return false;

    switch (value->type()) {
    case 'b': {
        bool const now = value->toBool();
        // Positive steps set true, negative set false, and zero toggles, so a press flips a
        // boolean at once.
        bool const next = steps > 0 ? true : steps < 0 ? false : !now;
        if (next != now)
            setPropertyIfChanged(node, makePropertyData(next), origin);
        return false;
    }
    case 'f': {
        double const now = value->toDouble();
        // e.g. now 9.5, steps 2, step 0.5, max 10: 10.5 clamps to 10.
        double const next = clampToRange(stepped(now, steps, item->step), *item);
        // A NaN that stays NaN is no edit; writing it would report a user change.
        if (!(next == now) && !(std::isnan(next) && std::isnan(now)))
            setPropertyIfChanged(node, makePropertyData(next), origin);
        return true;
    }
    case 'i': {
        // Integers step as doubles and truncate toward zero; e.g. now 5, step 2.5, steps 1 gives
        // 7.5, written as 7.
        double const now = static_cast<double>(value->toInteger());
        double const next = clampToRange(stepped(now, steps, item->step), *item);
        if (next == now)
            return true;
        if (auto const integer = truncateToInteger(next))
            setPropertyIfChanged(node, makePropertyData(*integer), origin);
        return true;
    }
    case 's': {
        std::size_t const count = item->optionList.size();
        // An empty list or no current option leaves nothing to step from, so the item does not
        // enter edit mode.
        if (item->optionIndex >= count)
            return false;
        std::int64_t const n = static_cast<std::int64_t>(count);
        // Wraps both ways; e.g. index 0, steps -1, 3 options gives 2.
        std::int64_t const index = ((std::int64_t(item->optionIndex) + steps) % n + n) % n;
        if (static_cast<std::size_t>(index) == item->optionIndex)
            return true;
        setPropertyIfChanged(node, makePropertyData(item->optionList[index].key), origin);
        return true;
    }
    default:
        return false;
    }
}

Navigation::Navigation(std::shared_ptr<Engine> e, ChangeOrigin origin)
    : engine(std::move(e)), changeOrigin(origin) {}

void Navigation::goHome() {
    current = engine->findPage("home");
}

std::shared_ptr<Page> Navigation::menuPage() const {
    return menuStack.empty() ? nullptr : menuStack.back().page;
}

bool Navigation::update() {
    if (!menuStack.empty() && countdown > 0) {
        --countdown;
        // Feedback stays on for countdown values 7 down to 3 and goes off for the last frames.
        menuStack.back().setFeedback(countdown > 2);
        // A close the action asked for happens only when the countdown ends, after the feedback
        // was shown; clearing the stack returns to the current page.
        if (countdown == 0 && closeMenu) {
            closeMenu = false;
            menuStack.clear();
            redraw = false;
            return true;
        }
    }
    // A pending flag, a dirty current page or a dirty top menu page each triggers a redraw, and
    // the flag is reset once reported.
    if (redraw || (current && current->redrawLevel.load() != kRedrawClean) ||
        (!menuStack.empty() && menuStack.back().needsRedraw())) {
        redraw = false;
        return true;
    }
    return false;
}

void Navigation::rotate(int steps) {
    if (menuStack.empty()) {
        if (!current || steps == 0)
            return;
        auto page = current;
        // Counted wide so that the most negative int has a magnitude.
        std::int64_t const links = steps > 0 ? std::int64_t(steps) : -std::int64_t(steps);
        for (std::int64_t i = 0; i < links; ++i) {
            auto const nextPage = engine->findPage(steps > 0 ? page->next : page->prev);
            // Walking stops early at a missing page or a page that links to itself, so a short
            // chain ends at its last page.
            if (!nextPage || nextPage == page)
                break;
            page = nextPage;
        }
        if (page != current) {
            current = page;
            // The new page is invalidated at observe level so it is bound before being drawn.
            current->invalidate(kRedrawObserve);
            redraw = true;
        }
        return;
    }
    // Turns during press feedback are ignored.
    if (countdown > 0)
        return;
    if (editing)
        menuStack.back().editValue(steps, changeOrigin);
    else
        menuStack.back().moveSelection(steps);
}

void Navigation::press(bool pressed) {
    if (!pressed)
        return;
    if (menuStack.empty()) {
        // The menu opens only if a page named "menu" exists; a redraw is requested either way.
        if (auto page = engine->findPage("menu"))
            menuStack.emplace_back(std::move(page));
        redraw = true;
        return;
    }
    auto& level = menuStack.back();
    if (editing) {
        // Ends the edit even when the edited item has been hidden meanwhile
        // (which would leave no item to press and turns without effect); the
        // selection then leaves a hidden item as when the menu opens on one.
        editing = level.setEditing(false);
        if (level.page && level.page->menu)
            level.selected = level.page->menu->select(level.selected, true);
        redraw = true;
        return;
    }
    MenuItem* const item = level.selectedItem();
    if (item) {
        if (!item->action.empty()) {
            if (actionHandler) {
                try {
                    // The handler's result decides whether the menu closes when the feedback ends;
                    // an exception skips both assignments and is only logged.
                    bool const close = actionHandler(item->action, item->args.text());
                    closeMenu = close;
                    countdown = kPressFeedbackFrames;
                } catch (std::exception const& e) {
                    BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Exception during action! " << e.what();
                }
            }
        } else if (!item->next.empty()) {
            if (item->next == "-") {
                // Popping the last level closes the menu.
                menuStack.pop_back();
            } else if (auto page = engine->findPage(item->next)) {
                menuStack.emplace_back(std::move(page));
            }
        } else if (item->property) {
            // A zero-step probe: it toggles a boolean and enters edit mode only when editValue
            // allows it; otherwise the press just shows feedback.
            if (level.editValue(0, changeOrigin))
                editing = level.setEditing(true);
            else
                countdown = kPressFeedbackFrames;
        }
    }
    redraw = true;
}

void Navigation::reload() {
    // Pages are looked up again by name, so every pointer refers to the reloaded pages; a current
    // page that no longer exists falls back to home.
    std::string const name = current ? current->name : std::string("home");
    current = engine->findPage(name);
    if (!current)
        current = engine->findPage("home");
    for (auto& level : menuStack) {
        if (!level.page)
            continue;
        // A level whose page disappeared keeps a null page, which every MenuLevel operation treats
        // as no menu.
        level.page = engine->findPage(level.page->name);
        // The new menu starts at item 0: carry the level's selection over, clamped to the new item
        // count, so the highlighted item and the one a press acts on stay the same.
        if (level.page && level.page->menu) {
            auto& menu = *level.page->menu;
            int const last = static_cast<int>(menu.items.size()) - 1;
            // e.g. selection 7 with 5 new items becomes 4, then moves forward past hidden items.
            level.selected = menu.select(std::clamp(level.selected, 0, std::max(last, 0)), true);
        }
    }
    // The new top model starts with its edit mark at -1, so an ongoing edit is marked again.
    if (editing && !menuStack.empty())
        menuStack.back().setEditing(true);
}

} // namespace layout
