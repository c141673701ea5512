// This program's own application object as far as the engine asks it about its windows.
// Grows into the headless AppKit later.
#pragma once

#include "platform/ids.h"

#include <optional>

namespace platform {

class AppKit {
  public:
    virtual ~AppKit() = default;
    // Whether this program's window with that number ignores mouse events; none when the
    // program has no such window.
    virtual std::optional<bool> window_ignores_mouse_events(WindowNumber number) = 0;
    // Makes the window key and orders it to the front; false when there is no such window.
    virtual bool make_key_and_order_front(WindowNumber number) = 0;
    // Activates this program, ignoring other apps.
    virtual void activate_ignoring_other_apps() = 0;
};

} // namespace platform
