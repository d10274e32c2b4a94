/*
 * Implements the menu model: items appended in order, a selection that wraps at both ends and
 * skips hidden items, and per-item option lists rebuilt from the property tree on every observe.
 * Visibility rests on condition observers that observe binds. Selection and feedback changes
 * invalidate the page only while it still exists.
 */
#include <layout/menu/Menu.h>

#include <layout/menu/NaturalOrder.h>
#include <layout/pages/Page.h>

#include <layout/core/ObservedValue.h>

#include <properties/PropertyEnvironment.h>
#include <properties/PropertyStoreBase.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/thread/locks.hpp>

namespace layout {

namespace {

// True modulo: the result is in [0, n) for negative values too. Wide enough for any int sum.
int wrapIndex(std::int64_t index, int n) {
    // e.g. index -1 with n 4: -1 % 4 is -1, plus 4 gives 3. Callers keep n above zero.
    std::int64_t r = index % n;
    if (r < 0)
        r += n;
    return static_cast<int>(r);
}

std::string displayText(MenuOption const& option) {
    // An option without a name node or without a value gets an empty display text, which sorts
    // first.
    if (!option.name)
        return {};
    auto const value = option.name->value();
    return value ? value->toString() : std::string();
}

} // namespace

Menu::Menu(std::weak_ptr<Page> page) : page(std::move(page)) {}

void Menu::addItem(MenuItem&& item, bool isDefault) {
    // The index taken before the push is the new item's own index.
    if (isDefault)
        initial = static_cast<int>(items.size());
    items.push_back(std::move(item));
}

int Menu::select(int index, bool forward) {
    // Staying put is free only on a visible item: a menu that opens on an item hidden since it was
    // last closed moves to a visible one, so a press never acts on something not shown.
    if (index == selected && isItemVisible(index))
        return index;
    if (items.empty())
        return selected;
    int const n = static_cast<int>(items.size());
    // The search goes at most once round: with 3 items, index 4 forward wraps to 1 and stops at
    // the first visible item after it; if none is visible it ends back at start and that hidden
    // index stays selected.
    selected = wrapIndex(index, n);
    int const start = selected;
    while (!isItemVisible(selected)) {
        selected = wrapIndex(std::int64_t(selected) + (forward ? 1 : -1), n);
        if (selected == start)
            break;
    }
    // Invalidates at kRedrawObserve, the structural level, not the draw-only level setFeedback
    // uses.
    if (auto const p = page.lock())
        p->invalidate(kRedrawObserve);
    return selected;
}

bool Menu::isItemVisible(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        return false;
    auto const& item = items[index];
    if (!item.condition)
        return true;
    // An unresolved condition counts as false, so it shows exactly the inverted items.
    return observedTruth(*item.condition) != item.invert;
}

void Menu::setFeedback(bool on) {
    // An unchanged flag neither writes nor invalidates, so calling this every frame costs nothing.
    if (on == feedback)
        return;
    feedback = on;
    if (auto const p = page.lock())
        p->invalidate(kRedrawDraw);
}

void Menu::observe(PropertyEnvironment& env) {
    for (auto& item : items) {
        // Only the property observer may be structural, and only for items with an option list, so
        // its change re-observes the page and recomputes the option index.
        Page::updateObserver(page, item.condition, env, false);
        Page::updateObserver(page, item.fixtureId, env, false);
        Page::updateObserver(page, item.property, env, !item.options.empty());
        // The list is rebuilt before matching, so optionIndex always refers to the new list.
        item.optionList = buildOptions(item, env);
        if (item.property) {
            std::string const current = item.property->stringValue();
            auto const match =
                std::find_if(item.optionList.begin(), item.optionList.end(),
                             [&](MenuOption const& o) { return boost::algorithm::iequals(o.key, current); });
            // Keys match case-insensitively; no match leaves optionIndex at the list size, the
            // no-option mark.
            item.optionIndex = static_cast<std::size_t>(match - item.optionList.begin());
        }
        item.args.observe(page, env);
    }
}

std::vector<MenuOption> Menu::buildOptions(MenuItem const& item, PropertyEnvironment& env) const {
    std::vector<MenuOption> options;
    if (item.options.empty())
        return options;
    std::string path = item.options;
    // With a fixture id the list is looked up under that fixture; e.g. fixture "3" and options
    // "inputs" give "sys.fixtures.3.inputs".
    if (item.fixtureId)
        path = "sys.fixtures." + item.fixtureId->stringValue() + "." + item.options;
    auto const list = env.find(path);
    if (!list)
        return options;
    {
        // Children are read under the store's shared tree lock; only children that have a `name`
        // child become options, keyed by the child's own name.
        boost::shared_lock<boost::shared_mutex> lock(list->store()->treeMutex);
        for (auto const& child : list->children_()) {
            if (auto name = child->findChild_("name"))
                options.push_back(MenuOption{child->name(), std::move(name)});
        }
    }

    auto rest = options.begin();
    // For the testPatterns list, the five basic colours that exist move to the front in this fixed
    // order; `rest` marks the end of that prefix.
    if (item.options == "testPatterns") {
        for (char const* key : {"black", "red", "green", "blue", "white"}) {
            auto const found =
                std::find_if(rest, options.end(), [key](MenuOption const& o) { return o.key == key; });
            if (found != options.end()) {
                std::iter_swap(found, rest);
                ++rest;
            }
        }
    }
    // The other options sort naturally and case-insensitively by display text, e.g. "Input 2"
    // before "Input 10"; each key is computed once, and the sorted options are moved back behind
    // the prefix.
    std::vector<std::pair<std::string, MenuOption>> keyed;
    keyed.reserve(options.end() - rest);
    for (auto it = rest; it != options.end(); ++it)
        keyed.emplace_back(displayText(*it), std::move(*it));
    std::sort(keyed.begin(), keyed.end(), [](auto const& a, auto const& b) {
        return strnatcasecmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    for (auto& entry : keyed)
        *rest++ = std::move(entry.second);
    return options;
}

} // namespace layout
