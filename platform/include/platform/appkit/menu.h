// Menus as data: items with titles, tags, check marks and target/action pairs. A menu that
// pops up stays open until the user picks an item or dismisses it, as a context menu does.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::appkit {

class View;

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

    void add_item(std::shared_ptr<MenuItem> item) { items.push_back(std::move(item)); }
    // The first item with that tag; none when there is none.
    MenuItem* item_with_tag(std::int64_t tag) const;

    // popUpMenuPositioningItem:atLocation:inView: — opens the menu at that place.
    void pop_up(const MenuItem* positioning, base::Point location, const View* view);
    bool is_open() const { return open_; }

    // The user's choice of an enabled item: the menu closes and the item sends its action with
    // itself as sender. False when the menu is closed or no enabled item has that tag.
    bool pick(std::int64_t tag);
    // The user closes the menu without choosing.
    void dismiss();

  private:
    bool open_ = false;
};

} // namespace platform::appkit
