// The windows AppKit puts on the screen for the program besides the program's own: a status
// item's place in the menu bar, an open menu, and a shown popover. Each is a borderless window
// of the program at its level that draws what it shows, as these are windows on the Mac too;
// the menu, the popover and the status item each make theirs, and the routing of a person's
// clicks and keys (click.h, keys.h) decides what a click or a key on one does from what it
// shows; an open menu's window and a shown popover's have the keyboard whichever app is in
// front (Window::takes_keyboard). Main thread only.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <variant>

namespace platform::appkit {

class Menu;
class Popover;
class StatusButton;

class SystemWindow : public Window {
  public:
    // What the window shows: a status item's button, an open menu or a shown popover.
    using Shows = std::variant<StatusButton*, Menu*, Popover*>;

    SystemWindow(base::Rect frame, std::int64_t window_level, Shows shows);
    const Shows& shows() const { return shows_; }

  private:
    Shows shows_;
};

// The frame moved as little as keeps it within the screen's visible part, a margin from its
// edges.
base::Rect kept_on(base::Rect frame, const Screen& screen);

} // namespace platform::appkit
