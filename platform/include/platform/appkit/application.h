// The program's application object as the headless AppKit offers it: the screens, the pointer,
// the main run loop, and the window server's side of the program's own windows.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/run_loop.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/sharing.h"
#include "platform/ids.h"
#include "platform/image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace appkit {
// The application object's vocabulary (app_object.h, whose functions call this interface);
// declared here with their underlying type, which is all the interface needs of them.
enum class ActivationPolicy;
enum class AppearanceName;
} // namespace appkit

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
    // The window has the whole keyboard while it is on the screen, whichever app is in front:
    // an open menu's, a shown popover's.
    bool takes_keyboard = false;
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

    // The application object's own state (see platform/appkit/app_object.h).
    virtual appkit::ActivationPolicy activation_policy() = 0;
    virtual void set_activation_policy(appkit::ActivationPolicy policy) = 0;
    virtual std::optional<appkit::AppearanceName> appearance() = 0;
    virtual void set_appearance(std::optional<appkit::AppearanceName> name) = 0;
    // The system-wide appearance, which an application without one of its own follows.
    virtual appkit::AppearanceName system_appearance() = 0;
    // The key window among this program's windows; 0 when none is key.
    virtual WindowNumber key_window() = 0;

    // The mouse buttons held down now, bit n for button n (NSEvent pressedMouseButtons).
    virtual std::uint64_t pressed_mouse_buttons() = 0;
};

} // namespace platform
