#include "platform/appkit/popover.h"

#include "platform/appkit/window.h"
#include "registry.h"
#include "system_windows.h"

namespace platform::appkit {

Popover::~Popover() {
    registry::popover_gone(*this);
}

void Popover::show(base::Rect relative_to, const View* view, RectEdge edge) {
    shown_ = true;
    anchor_ = view;
    edge_ = edge;
    registry::popover_shown(*this);
    window_.reset();
    auto rect = view ? screen_rect_of(*view) : std::nullopt;
    if (!rect) return;
    // The rectangle is in the view's own coordinates: y down in a flipped view, else up.
    base::Rect anchor{rect->x + relative_to.x,
                      view->flipped ? rect->y + rect->height - relative_to.y - relative_to.height
                                    : rect->y + relative_to.y,
                      relative_to.width, relative_to.height};
    bool above = edge == (view->flipped ? RectEdge::min_y : RectEdge::max_y);
    window_ = popover_window(*this, anchor, !above);
}

void Popover::close() {
    shown_ = false;
    window_.reset();
    registry::popover_gone(*this);
}

} // namespace platform::appkit
