// Where the headless AppKit finds the program's live windows, status items, shown popover and
// open menu, for the person's clicks and keys and for the display pass. It holds them by
// address only, so every floor above may tell it what comes and goes.
#pragma once

#include "platform/ids.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::appkit {
class Menu;
class Popover;
class StatusItem;
class Window;
} // namespace platform::appkit

namespace platform::appkit::registry {

void add_window(WindowNumber number, Window& window);
// Takes the window out, then runs the window-gone hook with its number.
void remove_window(WindowNumber number);
// The live window with that number, or null.
Window* window(WindowNumber number);
// Runs `visit` on every live window, under the registry's lock.
void each_window(const std::function<void(Window&)>& visit);

// What must go with a window (a pop-up button's menu opened in it): the routing of a person's
// clicks sets it when it opens such a menu. Runs under the registry's lock.
void set_window_gone(void (*gone)(WindowNumber));

void add_status_item(const std::shared_ptr<StatusItem>& item);
// The newest status item still alive; none without one.
std::shared_ptr<StatusItem> status_item();
// The status items still alive, oldest first.
std::vector<std::shared_ptr<StatusItem>> status_items();

void popover_shown(Popover& popover);
void popover_gone(const Popover& popover);
// The popover shown last and not closed since, or null.
Popover* shown_popover();

void menu_opened(Menu& menu);
void menu_closed(const Menu& menu);
// The menu that popped up last and is still open, or null.
Menu* open_menu();

} // namespace platform::appkit::registry
