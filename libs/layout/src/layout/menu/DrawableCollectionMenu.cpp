/*
 * Draws and binds a menu whose item drawables stay index-aligned with the shared Menu model.
 * Drawing walks the visible items and ends with the selection indicator. Observing binds the model
 * first, so option lists and option indexes are current before each item's drawables are observed
 * with `_value` bound.
 */
#include <layout/menu/DrawableCollectionMenu.h>

#include <layout/menu/Menu.h>

#include <properties/PropertyEnvironment.h>

namespace layout {

DrawableCollectionMenu::DrawableCollectionMenu(std::shared_ptr<Menu> menu) : menu(std::move(menu)) {}

void DrawableCollectionMenu::addItem(DrawableCollection&& position, DrawableCollection&& content,
                                     MenuItem&& item, bool isDefault) {
    items.push_back(ItemDrawables{std::move(position), std::move(content)});
    menu->addItem(std::move(item), isDefault);
}

void DrawableCollectionMenu::draw(CanvasBase& canvas, DrawState& state) {
    int const selected = menu->selected;
    int const editingIndex = menu->editing;
    if (items.empty())
        return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        int const index = static_cast<int>(i);
        if (!menu->isItemVisible(index))
            continue;
        // Position runs a second time after background and highlight, so the content starts from
        // the item's own position whatever those did to the draw state.
        items[i].position.draw(canvas, state);
        background.draw(canvas, state);
        // The highlight marks the item being edited, and also the selected item while press
        // feedback is on.
        if (index == editingIndex || (menu->feedback && index == selected))
            editing.draw(canvas, state);
        items[i].position.draw(canvas, state);
        items[i].content.draw(canvas, state);
    }
    if (selected >= 0 && static_cast<std::size_t>(selected) < items.size()) {
        items[selected].position.draw(canvas, state);
        selection.draw(canvas, state);
    }
}

void DrawableCollectionMenu::observe(PropertyEnvironment& environment) {
    menu->observe(environment);
    selection.observe(environment);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // `_value` is the name node of the item's current option, or null when the item has no
        // options or its property matches none (optionIndex equals size).
        IntrusivePtr<Property> value;
        if (i < menu->items.size()) {
            auto const& item = menu->items[i];
            if (item.optionIndex < item.optionList.size())
                value = item.optionList[item.optionIndex].name;
        }
        // The scope ends each iteration, so every item sees only its own `_value`.
        PropertyEnvironment::Scope scope(environment);
        scope.add("_value", std::move(value));
        items[i].position.observe(environment);
        items[i].content.observe(environment);
    }
}

std::unique_ptr<DrawableBase> DrawableCollectionMenu::clone(std::weak_ptr<PageBase> const& page) {
    auto copy = std::make_unique<DrawableCollectionMenu>(menu);
    copy->items.reserve(items.size());
    for (auto const& item : items)
        copy->items.push_back(
            ItemDrawables{item.position.cloneCollection(page), item.content.cloneCollection(page)});
    copy->background = background.cloneCollection(page);
    copy->editing = editing.cloneCollection(page);
    copy->selection = selection.cloneCollection(page);
    return copy;
}

std::string DrawableCollectionMenu::toString() {
    std::string text = "DrawableCollectionMenu([";
    for (auto& item : items)
        text += "{" + item.position.toString() + "," + item.content.toString() + "}";
    return text + "])";
}

} // namespace layout
