// The windows AppKit puts on the screen for the program besides the program's own: a status
// item's place in the menu bar, an open menu, and a shown popover. Each is a borderless window
// of the program at its level that draws what it shows and takes the person's clicks, as
// these are windows on the Mac too. Main thread only.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>

namespace platform::appkit {

class SystemWindow : public Window {
  public:
    SystemWindow(base::Rect frame, std::int64_t window_level);
    // The person's click at that point of the window (from its top-left, y down); the event
    // is the mouse-up. False when nothing there takes it.
    virtual bool click(base::Point point, const Event& event) = 0;
    // Brings what the window shows up to date; the display pass calls it before drawing.
    virtual void refresh() {}
};

// The person clicks a status item's button: the open menus close first (click.cpp).
void click_status_button(StatusButton& button, const Event& event);

// The status item's window at the right end of the menu bar, left of the items already there,
// showing its button.
std::unique_ptr<SystemWindow> status_item_window(const std::shared_ptr<StatusButton>& button,
                                                 double length);

// The open menu's window with the menu's top-left corner at that screen point (AppKit
// coordinates), moved as little as keeps it on the screen.
std::unique_ptr<SystemWindow> menu_window(Menu& menu, base::Point top_left);

// The shown popover's window beside `anchor` (a rectangle on the screen, AppKit coordinates):
// below it for the bottom edge, above for the top, on the screen.
std::unique_ptr<SystemWindow> popover_window(Popover& popover, base::Rect anchor, bool below);

} // namespace platform::appkit
