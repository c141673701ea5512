// Menus as data: items with titles, tags, check marks and target/action pairs. A menu that
// pops up stays open until the user picks an item or dismisses it, as a context menu does;
// while open it shows in a window of its own on the pop-up menu level, and it has the keyboard.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "platform/appkit/target.h"
#include "platform/events.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The keys an open menu answers, pressed without modifiers: Escape closes it without a choice,
// Up and Down move its highlight, Return chooses the highlighted item. What a person types
// there selects by typing (TypeSelect); no other key does anything while it is open.
namespace menu_keys {
enum class Act : std::uint8_t { close, previous, next, choose };
struct Key {
    std::uint16_t code;
    Act act;
};
inline constexpr Key KEYS[] = {
    {events::key::escape, Act::close},
    {events::key::up, Act::previous},
    {events::key::down, Act::next},
    {events::key::return_key, Act::choose},
};
// What the key does in an open menu; none for a key it does not answer.
constexpr std::optional<Act> act_of(std::uint16_t code) {
    for (const Key& key : KEYS)
        if (key.code == code) return key.act;
    return std::nullopt;
}
// Each key does one thing, and each thing has its key.
static_assert([] {
    for (const Key& a : KEYS)
        for (const Key& b : KEYS)
            if (&a != &b && a.code == b.code) return false;
    for (Act act : {Act::close, Act::previous, Act::next, Act::choose}) {
        bool keyed = false;
        for (const Key& key : KEYS)
            keyed = keyed || key.act == act;
        if (!keyed) return false;
    }
    return true;
}());

// Type-select: what is typed in an open menu, each key within TYPE_SELECT_PAUSE of the one
// before, makes one prefix, and the highlight goes to the first enabled item whose title
// starts with it, case aside.
inline constexpr base::Duration TYPE_SELECT_PAUSE = std::chrono::seconds(1);
class TypeSelect {
  public:
    // The prefix with `typed` added at `now`, or `typed` alone after a pause.
    const std::string& type(std::string_view typed, base::Instant now);
    // Whether `title` starts with the prefix, case aside.
    bool matches(std::string_view title) const;

  private:
    std::string prefix_;
    std::optional<base::Instant> last_;
};
} // namespace menu_keys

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
    // The view an open menu popped up in; null for one opened at a screen point, or closed.
    const View* anchor() const { return open_ ? anchor_ : nullptr; }

    // The enabled item of an open menu that the keyboard highlights (highlightedItem); null
    // until an arrow key moves the highlight there.
    const MenuItem* highlighted_item() const;
    // The user's Down (or Up) arrow: the highlight moves to the next enabled item below (or
    // above) the highlighted one, else the item the menu was positioned by, else from the top
    // (or the bottom); it stays at the ends. False when the menu is closed or nothing of it can
    // be highlighted.
    bool move_highlight(bool down);
    // The user types `typed` in an open menu: the highlight goes to the first enabled item
    // whose title starts with what was typed since the last pause (menu_keys::TypeSelect).
    // False, and the highlight left as it was, when the menu is closed or no such item is.
    bool type_select(std::string_view typed);

    // The user's choice of an enabled item: the menu closes and the item sends its action with
    // itself as sender. False when the menu is closed or no enabled item has that tag.
    bool pick(std::int64_t tag);
    // The same for an item of the menu, which may have a tag another item has too.
    bool choose(const MenuItem& item);
    // The user closes the menu without choosing.
    void dismiss();

  private:
    // The index of the enabled item at that address; none for any other.
    std::optional<std::size_t> enabled_index(const MenuItem* item) const;

    bool open_ = false;
    std::unique_ptr<Window> window_;
    const View* anchor_ = nullptr;
    // Compared by address only: the item may have left the menu since.
    const MenuItem* positioning_ = nullptr;
    std::shared_ptr<const MenuItem> highlighted_;
    menu_keys::TypeSelect typed_;
};

} // namespace platform::appkit
