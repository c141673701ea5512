// A person's mouse on the program's own windows, status item, popover and menus, as the window
// server hands it to the program (the keyboard: keys.h). A click goes to the deepest view under
// the point (hit_test in view.h) and up its superviews to the first control: a button is
// pressed, a pop-up button opens its menu, a text field or text view starts taking the
// keyboard with the insertion point where the click fell; a disabled control takes the click and
// does nothing. Main thread only.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/event.h"
#include "platform/ids.h"

#include <string_view>

namespace platform::appkit {

// The point is in the window's coordinates (origin at its bottom-left, y up). An open menu
// and a shown transient popover close first, unless the click is on the menu or the popover,
// which show in windows of their own, as a status item does. A titled window's title bar takes
// the click: its close button closes the window (performClose:) unless a sheet is up, its
// miniaturize button miniaturizes it. Below the title bar, while the window shows a sheet,
// only the sheet's buttons take clicks (alert.h). False when the window is unknown or hidden,
// or nothing there takes the click.
bool click_own_window(WindowNumber number, base::Point point);

// A mouse button's press on one of the program's windows, as the window server hands it over:
// the window that took the mouse-down gets the drags and the mouse-up too, at points of the
// screen (AppKit coordinates, y up). A left drag that starts in the lower-right corner of a
// resizable window resizes its content with the pointer, never below its minimum. A left press
// on an editable field or a text view acts at once, as a text view takes the mouse-down: the text
// takes the keyboard with the insertion point where the press fell, and the drags select from
// there to the pointer, scrolling the field's line or an editable text's scroll view after it past
// an edge, up to the mouse-up. Any other mouse-up over the window is a click there
// (click_own_window for the left button; a right button acts only on a status item). The event
// gives the button, down, dragged or up, and the modifier flags. False when the window is
// unknown or hidden, or nothing took the event.
bool mouse_own_window(WindowNumber number, base::Point point, const Event& event);

// The person pressed a mouse button outside the program's windows: an open menu and a shown
// transient popover close.
void click_elsewhere();

// Another app opened a menu: the program's open menus and its shown transient popover close,
// as one menu is open at a time on the whole desktop.
void another_menu_opened();

// A wheel turn over the window at that point (as for clicks) scrolls the innermost scroll view
// under it whose document does not fit in it by `delta` points, positive y toward the top of
// the document. False when no such scroll view is there.
bool scroll_own_window(WindowNumber number, base::Point point, base::Point delta);

// The user clicks the program's status item; the event is the mouse up (left or right, with
// its modifier flags). False when the program has no status item.
bool click_status_item(const Event& event);

// The user clicks the shown popover at a point of its content (origin at its top-left, y
// down). False when no popover is shown or nothing there takes the click.
bool click_popover(base::Point point);

// The open menus close without a choice (Escape in one): a pop-up button's menu that a click
// opened, and the menu that popped up.
void dismiss_menus();

// The user chooses the enabled item with that title in the open menu: a pop-up button's menu
// that a click opened, else the menu that popped up. False, and the menu left open, when no
// menu is open or none of its enabled items has that title.
bool choose_menu_item(std::string_view title);

} // namespace platform::appkit
