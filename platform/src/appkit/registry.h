// Where the headless AppKit finds the program's live windows, status items, shown popover and
// open menus, for the person's clicks and keys and for the display pass.
#pragma once

#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window.h"
#include "platform/ids.h"

#include <functional>
#include <memory>

namespace platform::appkit::registry {

void add_window(Window& window);
void remove_window(const Window& window);
// The live window with that number, or null.
Window* window(WindowNumber number);
// Runs `visit` on every live window, under the registry's lock.
void each_window(const std::function<void(Window&)>& visit);

void add_status_item(const std::shared_ptr<StatusItem>& item);
// The newest status item still alive; none without one.
std::shared_ptr<StatusItem> status_item();
// How much of the menu bar the live status items take, in points.
double status_items_length();

void popover_shown(Popover& popover);
void popover_gone(const Popover& popover);
// The popover shown last and not closed since, or null.
Popover* shown_popover();

void menu_opened(Menu& menu);
void menu_closed(const Menu& menu);
// The menu that popped up last and is still open, or null.
Menu* open_menu();

// The pop-up button whose menu a click opened in `window` (0: not in a window), kept alive
// until the menu closes even when the window's views drop it; none once it closed or its
// window went away.
void popup_opened(const std::shared_ptr<PopUpButton>& popup, WindowNumber window);
std::shared_ptr<PopUpButton> open_popup();
void popup_closed();
// The menu a pop-up button shows while open, in place of the one shown before.
void show_popup_menu(std::unique_ptr<Menu> menu);

} // namespace platform::appkit::registry
