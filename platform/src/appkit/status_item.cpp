#include "platform/appkit/status_item.h"

#include "registry.h"
#include "system_windows.h"

namespace platform::appkit {

void StatusButton::click(const Event& event) {
    Dispatching dispatching(event);
    if (send_action_on & event_mask(event.type)) press();
}

std::shared_ptr<StatusItem> status_item(double length) {
    auto item = std::make_shared<StatusItem>();
    item->length = length;
    item->button = std::make_shared<StatusButton>(base::Rect{0, 0, length, STATUS_BAR_THICKNESS});
    item->window = status_item_window(item->button, length);
    registry::add_status_item(item);
    return item;
}

} // namespace platform::appkit
