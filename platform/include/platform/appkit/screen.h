// A display as AppKit describes it, in AppKit's screen coordinates: origin at the bottom-left
// of the first screen, y up.
#pragma once

#include "base/geometry.h"

namespace platform::appkit {

struct Screen {
    base::Rect frame;
    // The frame without the menu bar and the Dock.
    base::Rect visible_frame;
    double scale = 1;
};

} // namespace platform::appkit
