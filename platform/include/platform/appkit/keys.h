// A person's keyboard on the program's own windows, as the window server hands it to the
// program (the mouse: click.h). Main thread only.
#pragma once

#include "platform/appkit/event.h"
#include "platform/ids.h"

namespace platform::appkit {

// A key down while the window is key: while it shows a sheet, the sheet takes every key
// A key down while the window is key: while it shows a sheet, the sheet takes every key
// (alert.h); else a chord with Command or Control goes first to the window's key equivalents,
// and a key they leave to its first responder (typing, Delete, the editing keys of
// text_editing.h), but Tab and Shift+Tab move the focus between the window's fields. An open
// menu's window and a shown popover's get the keys they answer whichever app is in front
// (menu_keys in menu.h, POPOVER_CLOSE_KEY in popover.h): in a menu Escape closes it, Up and
// Down move its highlight and Return chooses the highlighted item; Escape closes a popover.
// False when the window is unknown or hidden, or nothing took the key.
bool key_own_window(WindowNumber number, const Event& event);

} // namespace platform::appkit
