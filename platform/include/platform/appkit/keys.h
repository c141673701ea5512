// A person's keyboard on the program's own windows, as the window server hands it to the
// program (the mouse: click.h). Main thread only.
#pragma once

#include "platform/appkit/event.h"
#include "platform/ids.h"

namespace platform::appkit {

// A key down while the program has a menu open, or else its popover shown: it has the whole
// keyboard, whichever app is in front and whichever window the key came to (their windows take
// every key). In a menu Escape closes it, Up and Down move its highlight, Return chooses the
// highlighted item and typing selects by typing (menu_keys in menu.h); Escape closes a popover
// (POPOVER_CLOSE_KEY in popover.h); other keys do nothing. False when neither is up, and the
// key is not taken.
bool key_menu_or_popover(const Event& event);

// A key down while the window is key: an open menu or the popover takes it first
// (key_menu_or_popover); while the window shows a sheet, the sheet takes every key (alert.h);
// else a chord with Command or Control goes first to the window's key equivalents, and a key
// they leave to its first responder (typing, Delete, the editing keys of text_editing.h), but
// Tab and Shift+Tab move the focus between the window's fields, and Return that a field or no
// text takes presses the window's default button. False when the window is unknown or hidden,
// or nothing took the key.
bool key_own_window(WindowNumber number, const Event& event);

} // namespace platform::appkit
