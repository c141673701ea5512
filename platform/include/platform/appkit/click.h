// A person's click on one of the program's own windows, as the window server hands it to the
// program: the topmost visible button under the point is pressed. Main thread only.
#pragma once

#include "base/geometry.h"
#include "platform/ids.h"

namespace platform::appkit {

// The point is in the window's coordinates (origin at its bottom-left, y up). False when the
// window is unknown or hidden, or no button is there.
bool click_own_window(WindowNumber number, base::Point point);

} // namespace platform::appkit
