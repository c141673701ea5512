#include "platform/appkit/popover.h"

#include "registry.h"

namespace platform::appkit {

Popover::~Popover() {
    registry::popover_gone(*this);
}

void Popover::show(base::Rect, const View* view, RectEdge edge) {
    shown_ = true;
    anchor_ = view;
    edge_ = edge;
    registry::popover_shown(*this);
}

void Popover::close() {
    shown_ = false;
    registry::popover_gone(*this);
}

} // namespace platform::appkit
