#include "platform/appkit/popover.h"

#include "platform/appkit/window.h"
#include "registry.h"
#include "system_window.h"

namespace platform::appkit {

namespace {

// Between a popover and what it points at, in points.
constexpr double POPOVER_GAP = 6;

// The shown popover's window: its content view, in the popover's appearance, with a thin
// outline that sets it off what lies behind it.
class PopoverWindow final : public SystemWindow {
  public:
    PopoverWindow(base::Rect frame, Popover& popover)
        : SystemWindow(frame, level::status, &popover), popover_(popover) {
        Layer& layer = content_view->wants_layer();
        layer.border = Color{0, 0, 0, 0.25};
        layer.border_width = 1;
        content_view->flipped = true;
        takes_keyboard = true;
        update();
    }
    void update() override {
        appearance = popover_.appearance;
        std::shared_ptr<View> now =
            popover_.content_view_controller ? popover_.content_view_controller->view : nullptr;
        const auto& shown = content_view->subviews();
        if (!shown.empty() && shown.front() == now) return;
        if (!shown.empty()) content_view->remove_subview(shown.front().get());
        if (now) content_view->add_subview(now);
    }

  private:
    Popover& popover_;
};

// The popover's window beside `anchor` (a rectangle on the screen, AppKit coordinates): below
// it for the bottom edge, above for the top, on the screen.
std::unique_ptr<Window> popover_window(Popover& popover, base::Rect anchor, bool below) {
    const auto& controller = popover.content_view_controller;
    if (!controller || !controller->view) return nullptr;
    auto screen = screen_at(anchor.center());
    if (!screen) return nullptr;
    const base::Rect& content = controller->view->frame;
    double x = anchor.center().x - content.width / 2;
    double y =
        below ? anchor.y - POPOVER_GAP - content.height : anchor.y + anchor.height + POPOVER_GAP;
    base::Rect frame = kept_on({x, y, content.width, content.height}, *screen);
    auto window = std::make_unique<PopoverWindow>(frame, popover);
    window->order_front_regardless();
    return window;
}

} // namespace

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
