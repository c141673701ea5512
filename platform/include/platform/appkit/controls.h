// Controls beyond labels and buttons: the pop-up button and the progress bar.
#pragma once

#include "platform/appkit/view.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::appkit {

// A pop-up button: a menu of titled, tagged items with one selected.
class PopUpButton : public View {
  public:
    // Where the selected item's title starts in the button, in points.
    static constexpr double TITLE_X = 9;
    struct Item {
        std::string title;
        std::int64_t tag = 0;
    };
    PopUpButton(base::Rect frame, bool pulls_down)
        : View(frame, Kind::popup), pulls_down(pulls_down) {}
    bool pulls_down = false;
    bool enabled = true;
    Target* target = nullptr;
    std::string action;
    std::vector<Item> items;
    // None while the menu is empty.
    std::optional<std::size_t> selected;

    // Appends an item with tag 0; the first item added becomes the selected one.
    void add_item(std::string title);
    // The last item, for setTag:; none while the menu is empty.
    Item* last_item() { return items.empty() ? nullptr : &items.back(); }
    // Selects the first item with that tag or title; false, and nothing changed, without one.
    bool select_tag(std::int64_t tag);
    bool select_title(std::string_view title);
    const Item* selected_item() const { return selected ? &items[*selected] : nullptr; }
    // The user picks item `index`: it becomes selected and the action goes to the target.
    void choose(std::size_t index);
};

// A determinate or indeterminate progress bar (style 0).
class ProgressIndicator : public View {
  public:
    explicit ProgressIndicator(base::Rect frame) : View(frame, Kind::progress) {}
    int style = 0;
    bool indeterminate = true;
    double minimum = 0;
    double maximum = 100;
    double value = 0;
};

} // namespace platform::appkit
