// Menus as data: items with titles, tags, check marks and target/action pairs. A menu that
// pops up stays open until the user picks an item or dismisses it, as a context menu does;
// while open it shows in a window of its own on the pop-up menu level.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::appkit {

class View;
class Window;

// How a menu lays out its items from the top: a padding, then a row per item or a thinner
// strip per separator, then the padding again; the titles start after a check-mark column.
namespace menu_metrics {
inline constexpr double ROW = 22;
inline constexpr double SEPARATOR = 11;
inline constexpr double PADDING = 5;
inline constexpr double TITLE_X = 24;
} // namespace menu_metrics

class MenuItem {
  public:
    // initWithTitle:action:keyEquivalent:
    MenuItem(std::string title, std::string action, std::string key_equivalent)
        : title(std::move(title)), action(std::move(action)),
          key_equivalent(std::move(key_equivalent)) {}
    static std::shared_ptr<MenuItem> separator();

    std::string title;
    std::string action;
    std::string key_equivalent;
    // Not owned: the target outlives the menu.
    Target* target = nullptr;
    std::int64_t tag = 0;
    // 1 shows a check mark, 0 none.
    int state = 0;
    bool enabled = true;
    bool is_separator() const { return separator_; }

  private:
    bool separator_ = false;
};

class Menu {
  public:
    Menu() = default;
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    bool autoenables_items = true;
    std::vector<std::shared_ptr<MenuItem>> items;
    // The menu is at least this wide (minimumWidth), in points.
    double minimum_width = 0;

    void add_item(std::shared_ptr<MenuItem> item) { items.push_back(std::move(item)); }
    // The first item with that tag; none when there is none.
    MenuItem* item_with_tag(std::int64_t tag) const;

    // The height of the items laid out, in points.
    double height() const;
    // The item whose row lies `y` points below the menu's top edge; none on the padding.
    const MenuItem* item_at(double y) const;

    // popUpMenuPositioningItem:atLocation:inView: — opens the menu at that place: with
    // `positioning`, that item's row lies at the location, else the menu's top-left corner;
    // the location is in the view's coordinates, or the screen's without a view. The menu's
    // window stays on the screen.
    void pop_up(const MenuItem* positioning, base::Point location, const View* view);
    bool is_open() const { return open_; }
    // The window an open menu shows in; null while closed.
    Window* window() const { return window_.get(); }

    // The user's choice of an enabled item: the menu closes and the item sends its action with
    // itself as sender. False when the menu is closed or no enabled item has that tag.
    bool pick(std::int64_t tag);
    // The same for an item of the menu, which may have a tag another item has too.
    bool choose(const MenuItem& item);
    // The user closes the menu without choosing.
    void dismiss();

  private:
    bool open_ = false;
    std::unique_ptr<Window> window_;
};

} // namespace platform::appkit
