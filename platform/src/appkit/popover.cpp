#include "platform/appkit/popover.h"

namespace platform::appkit {

void Popover::show(base::Rect, const View* view, RectEdge edge) {
    shown_ = true;
    anchor_ = view;
    edge_ = edge;
}

void Popover::close() {
    shown_ = false;
}

} // namespace platform::appkit
