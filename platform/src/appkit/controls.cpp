#include "platform/appkit/controls.h"

namespace platform::appkit {

void PopUpButton::add_item(std::string title) {
    items.push_back({std::move(title), 0});
    if (!selected) selected = 0;
}

bool PopUpButton::select_tag(std::int64_t wanted) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].tag == wanted) {
            selected = i;
            return true;
        }
    return false;
}

bool PopUpButton::select_title(std::string_view wanted) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].title == wanted) {
            selected = i;
            return true;
        }
    return false;
}

void PopUpButton::choose(std::size_t index) {
    if (!enabled || index >= items.size()) return;
    selected = index;
    needs_display = true;
    if (target && !action.empty()) target->perform(action, *this);
}

} // namespace platform::appkit
