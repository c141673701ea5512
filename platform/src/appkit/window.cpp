#include "platform/appkit/window.h"

#include "platform/appkit/application.h"
#include "platform/appkit/render.h"
#include "platform/backend.h"

namespace platform::appkit {

Window::Window(base::Rect frame, std::uint64_t style_mask, bool panel)
    : frame(frame), style_mask(style_mask), appkit_(backend().appkit()), panel_(panel) {
    number_ = appkit_.create_window();
    content_view = std::make_shared<View>(base::Rect{0, 0, frame.width, frame.height});
}

Window::~Window() {
    appkit_.close_window(number_);
}

void Window::order_front_regardless() {
    visible_ = true;
    sync();
}

void Window::order_out() {
    visible_ = false;
    sync();
}

void Window::set_sharing_type(SharingType type) {
    sharing = type;
    if (visible_) sync();
}

void Window::sync() {
    OwnWindowState state;
    state.number = number_;
    state.title = title;
    state.frame = frame;
    state.level = level;
    state.alpha = alpha;
    state.ignores_mouse_events = ignores_mouse_events;
    state.sharing = sharing;
    state.visible = visible_;
    // Only what other programs may capture is drawn for them.
    if (visible_ && sharing != SharingType::none) {
        auto screen = appkit_.main_screen();
        state.pixels = render(*this, screen ? screen->scale : 1);
    }
    appkit_.update_window(state);
}

} // namespace platform::appkit
