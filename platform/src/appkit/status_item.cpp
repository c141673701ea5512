#include "platform/appkit/status_item.h"

#include "platform/appkit/application.h"
#include "platform/backend.h"
#include "registry.h"
#include "system_window.h"

namespace platform::appkit {

namespace {

// Between the last status item and the screen's right edge, in points.
constexpr double STATUS_ITEMS_MARGIN = 10;

// A status item's place in the menu bar, showing its button.
class StatusItemWindow final : public SystemWindow {
  public:
    StatusItemWindow(base::Rect frame, std::shared_ptr<StatusButton> button)
        : SystemWindow(frame, level::status, button.get()), button_(std::move(button)) {
        content_view = button_;
    }

  private:
    // Held for as long as the window says it shows it.
    std::shared_ptr<StatusButton> button_;
};

// The status item's window at the right end of the menu bar, left of the items already there.
std::unique_ptr<Window> status_item_window(const std::shared_ptr<StatusButton>& button,
                                           double length) {
    auto screen = backend().appkit().main_screen();
    if (!screen) return nullptr;
    // The menu bar is what the screen's visible part leaves at its top.
    double top = screen->frame.y + screen->frame.height;
    double bar = top - (screen->visible_frame.y + screen->visible_frame.height);
    double taken = 0;
    for (const auto& item : registry::status_items())
        taken += item->length;
    double right = screen->frame.right() - STATUS_ITEMS_MARGIN - taken;
    button->frame = {0, 0, length, bar};
    auto window = std::make_unique<StatusItemWindow>(
        base::Rect{right - length, top - bar, length, bar}, button);
    window->order_front_regardless();
    return window;
}

} // namespace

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
