#include "system_window.h"

#include "platform/appkit/application.h"
#include "platform/backend.h"

#include <algorithm>

namespace platform::appkit {

namespace {

// Between a popover or a menu and the screen's edges, in points.
constexpr double SCREEN_MARGIN = 4;

} // namespace

SystemWindow::SystemWindow(base::Rect frame, std::int64_t window_level, Shows shows)
    : Window(frame, style::borderless, true), shows_(shows) {
    level = window_level;
    opaque = false;
    background = Color::clear();
}

std::optional<Screen> screen_at(base::Point p) {
    for (const Screen& screen : backend().appkit().screens())
        if (screen.frame.contains(p)) return screen;
    return backend().appkit().main_screen();
}

base::Rect kept_on(base::Rect frame, const Screen& screen) {
    const base::Rect& v = screen.visible_frame;
    frame.x = std::clamp(frame.x, v.x + SCREEN_MARGIN,
                         std::max(v.x + SCREEN_MARGIN, v.right() - SCREEN_MARGIN - frame.width));
    frame.y = std::clamp(frame.y, v.y + SCREEN_MARGIN,
                         std::max(v.y + SCREEN_MARGIN, v.bottom() - frame.height));
    return frame;
}

} // namespace platform::appkit
