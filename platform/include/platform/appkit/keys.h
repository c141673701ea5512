// A person's keyboard on the program's own windows, as the window server hands it to the
// program (the mouse: click.h). Main thread only.
#pragma once

#include "platform/appkit/event.h"
#include "platform/ids.h"

namespace platform::appkit {

// A key down while the window is key: while it shows a sheet, the sheet takes every key
// (alert.h); else a chord with Command or Control goes to the window's key equivalents, any
// other key to its first responder (typing, Delete). False when the window is unknown or
// hidden, or nothing took the key.
bool key_own_window(WindowNumber number, const Event& event);

} // namespace platform::appkit
