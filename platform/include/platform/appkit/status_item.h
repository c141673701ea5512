// The program's item in the menu bar: a button with an image that sends its action on the
// mouse events it was told to act on, shown in a window of its own at the bar's right end.
#pragma once

#include "platform/appkit/event.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>

namespace platform::appkit {

// The status bar's thickness, which is the menu bar's, in points.
inline constexpr double STATUS_BAR_THICKNESS = 24;

class StatusButton : public Button {
  public:
    explicit StatusButton(base::Rect frame) : Button({}, frame) { bordered = false; }
    // Mask of the event types that send the action (sendActionOn:); left mouse up by default.
    std::uint64_t send_action_on = event_mask(EventType::left_mouse_up);
    // The user clicks the item: the click becomes the current event and, when its type is one
    // the button acts on, the action goes to the target.
    void click(const Event& event);
};

class StatusItem {
  public:
    double length = 0;
    // None when the menu bar has no room for the item.
    std::shared_ptr<StatusButton> button;
    // Where the item shows in the menu bar; none without a screen.
    std::unique_ptr<Window> window;
};

// NSStatusBar systemStatusBar statusItemWithLength: — an item of that width.
std::shared_ptr<StatusItem> status_item(double length);

} // namespace platform::appkit
