#include "platform/appkit/menu.h"

#include "platform/appkit/view.h"
#include "registry.h"

namespace platform::appkit {

namespace {

// Menu items send their action with a stand-in view as sender, carrying the item's tag.
class ItemSender : public View {
  public:
    explicit ItemSender(std::int64_t item_tag) { tag = item_tag; }
};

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

Menu::~Menu() {
    registry::menu_closed(*this);
}

void Menu::pop_up(const MenuItem*, base::Point, const View*) {
    open_ = true;
    registry::menu_opened(*this);
}

void Menu::dismiss() {
    open_ = false;
    registry::menu_closed(*this);
}

bool Menu::pick(std::int64_t tag) {
    if (!open_) return false;
    MenuItem* item = item_with_tag(tag);
    if (!item || !item->enabled) return false;
    dismiss();
    if (item->target && !item->action.empty()) {
        ItemSender sender(item->tag);
        item->target->perform(item->action, sender);
    }
    return true;
}

} // namespace platform::appkit
