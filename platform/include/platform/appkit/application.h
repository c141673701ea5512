// The program's application object as the headless AppKit offers it: the screens, the pointer,
// the main run loop, and the window server's side of the program's own windows.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/run_loop.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/ids.h"
#include "platform/image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the window server knows of one of the program's windows.
struct OwnWindowState {
    WindowNumber number = 0;
    std::string title;
    base::Rect frame; // AppKit screen coordinates
    std::int64_t level = 0;
    double alpha = 1;
    bool ignores_mouse_events = false;
    appkit::SharingType sharing = appkit::SharingType::read_only;
    bool visible = false;
    // A shared window's pixels as drawn when it was ordered front, for the screen's captures.
    std::optional<Image> pixels;
};

class AppKit {
  public:
    virtual ~AppKit() = default;

    // The screens, the first one holding the menu bar; empty when no display is attached.
    virtual std::vector<appkit::Screen> screens() = 0;
    // The screen of the key window, else the first; none without screens.
    virtual std::optional<appkit::Screen> main_screen() = 0;
    // The pointer in AppKit screen coordinates.
    virtual base::Point mouse_location() = 0;
    // The main thread's run loop.
    virtual appkit::RunLoop& main_run_loop() = 0;

    // The window server's side of the program's windows (called by appkit::Window).
    virtual WindowNumber create_window() = 0;
    virtual void update_window(const OwnWindowState& state) = 0;
    virtual void close_window(WindowNumber number) = 0;

    // Whether this program's window with that number ignores mouse events; none when the
    // program has no such window.
    virtual std::optional<bool> window_ignores_mouse_events(WindowNumber number) = 0;
    // Makes the window key and orders it to the front; false when there is no such window.
    virtual bool make_key_and_order_front(WindowNumber number) = 0;
    // Activates this program, ignoring other apps.
    virtual void activate_ignoring_other_apps() = 0;
    // Ends the application (terminate:): the main run loop stops after its current round.
    virtual void terminate() = 0;
};

} // namespace platform
