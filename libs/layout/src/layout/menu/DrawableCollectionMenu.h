#pragma once

#include <layout/drawables/DrawableCollection.h>

#include <memory>
#include <utility>
#include <vector>

namespace layout {

class Menu;
struct MenuItem;

// Draws a menu: per visible item its position, background, edit highlight and content, then the
// selection indicator at the selected item. Shares its Menu model with the page (and with clones).
class DrawableCollectionMenu : public DrawableBase {
public:
    explicit DrawableCollectionMenu(std::shared_ptr<Menu> menu);

    // Appends the item's drawables and hands the item to the model; both stay index-aligned.
    void addItem(DrawableCollection&& position, DrawableCollection&& content, MenuItem&& item,
                 bool isDefault);

    void draw(CanvasBase& canvas, DrawState& state) override;
    void observe(PropertyEnvironment& environment) override;
    std::unique_ptr<DrawableBase> clone(std::weak_ptr<PageBase> const& page) override;
    std::string toString() override;

    struct ItemDrawables {
        DrawableCollection position;
        DrawableCollection content;
    };

    std::shared_ptr<Menu> menu;
    std::vector<ItemDrawables> items;
    DrawableCollection background;
    DrawableCollection editing;
    DrawableCollection selection;
};

} // namespace layout
