#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <properties/ChangeOrigin.h>
#include <properties/IntrusivePtr.h>
#include <properties/Property.h>

namespace layout {

class Engine;
class Page;
struct MenuItem;

// Moves through the layout with rotary steps and button presses: pages along next/prev, a stack of
// open menu pages, the selection, value editing and actions. Main thread only; the canvas calls
// update once per frame. Exceptions of property writes propagate to the caller.
class Navigation : public std::enable_shared_from_this<Navigation> {
public:
    // An open menu page and its selected item index.
    struct MenuLevel {
        explicit MenuLevel(std::shared_ptr<Page>&& page);

        // The selected item when the page, its menu and the index exist and the item is shown.
        MenuItem* selectedItem() const;
        bool setEditing(bool on);
        void setFeedback(bool on);
        void moveSelection(int steps);
        bool needsRedraw() const;
        // Changes the selected item's value by `steps`; returns whether the item is edited by turning.
        bool editValue(int steps, ChangeOrigin changeOrigin);

        std::shared_ptr<Page> page;
        int selected = 0;
    };

    Navigation(std::shared_ptr<Engine> engine, ChangeOrigin changeOrigin);

    void goHome();
    // The back level's page, or null when no menu is open.
    std::shared_ptr<Page> menuPage() const;
    // Per-frame tick: runs the press-feedback countdown; true when the frame must be drawn.
    bool update();
    void rotate(int steps);
    void press(bool pressed);
    // Re-resolves the current page and the menu levels by name after the engine loaded new pages.
    void reload();

    // Called with an item's action and its argument text; returns whether the menus close.
    // Its std::exceptions are logged and leave the menu as it was.
    std::function<bool(std::string const&, std::string)> actionHandler;

    std::shared_ptr<Engine> engine;
    ChangeOrigin changeOrigin;
    std::shared_ptr<Page> current;
    bool redraw = false;
    bool editing = false;
    int countdown = 0;
    bool closeMenu = false;
    std::deque<MenuLevel> menuStack;
};

// Writes `value` with `origin` unless the node already holds an equal value (or both are empty).
void setPropertyIfChanged(IntrusivePtr<Property> const& node, IntrusivePtr<PropertyDataBase>&& value,
                          ChangeOrigin origin);

} // namespace layout
