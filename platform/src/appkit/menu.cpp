#include "platform/appkit/menu.h"

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "registry.h"
#include "system_windows.h"

namespace platform::appkit {

namespace {

// Menu items send their action with a stand-in view as sender, carrying the item's tag.
class ItemSender : public View {
  public:
    explicit ItemSender(std::int64_t item_tag) { tag = item_tag; }
};

double row_height(const MenuItem& item) {
    return item.is_separator() ? menu_metrics::SEPARATOR : menu_metrics::ROW;
}

} // namespace

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>("", "", "");
    item->separator_ = true;
    item->enabled = false;
    return item;
}

MenuItem* Menu::item_with_tag(std::int64_t tag) const {
    for (const auto& item : items)
        if (!item->is_separator() && item->tag == tag) return item.get();
    return nullptr;
}

double Menu::height() const {
    double h = 2 * menu_metrics::PADDING;
    for (const auto& item : items)
        h += row_height(*item);
    return h;
}

const MenuItem* Menu::item_at(double y) const {
    double top = menu_metrics::PADDING;
    for (const auto& item : items) {
        if (y >= top && y < top + row_height(*item)) return item.get();
        top += row_height(*item);
    }
    return nullptr;
}

Menu::~Menu() {
    registry::menu_closed(*this);
}

void Menu::pop_up(const MenuItem* positioning, base::Point location, const View* view) {
    open_ = true;
    registry::menu_opened(*this);
    // The location is in the view's own coordinates: y down in a flipped view, else up.
    base::Point at = location;
    if (view) {
        auto rect = screen_rect_of(*view);
        if (!rect) {
            window_.reset();
            return;
        }
        at = {rect->x + location.x,
              view->flipped ? rect->y + rect->height - location.y : rect->y + location.y};
    }
    double above = 0;
    for (const auto& item : items) {
        if (item.get() == positioning) break;
        above += row_height(*item);
    }
    if (positioning) at.y += menu_metrics::PADDING + above;
    window_ = menu_window(*this, at);
}

void Menu::dismiss() {
    open_ = false;
    window_.reset();
    registry::menu_closed(*this);
}

bool Menu::pick(std::int64_t tag) {
    MenuItem* item = item_with_tag(tag);
    return item && choose(*item);
}

bool Menu::choose(const MenuItem& item) {
    if (!open_ || !item.enabled || item.is_separator()) return false;
    // The action may end the menu itself: nothing of it is read after.
    Target* target = item.target;
    std::string action = item.action;
    ItemSender sender(item.tag);
    dismiss();
    if (target && !action.empty()) target->perform(action, sender);
    return true;
}

} // namespace platform::appkit
