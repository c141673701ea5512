#include "system_windows.h"

#include "platform/appkit/application.h"
#include "platform/appkit/click.h"
#include "platform/appkit/render.h"
#include "platform/backend.h"
#include "registry.h"

#include <algorithm>
#include <string>

namespace platform::appkit {

namespace {

// Between the last status item and the screen's right edge, in points.
constexpr double STATUS_ITEMS_MARGIN = 10;
// Between a popover and what it points at, and a popover or menu and the screen's edges.
constexpr double POPOVER_GAP = 6;
constexpr double SCREEN_MARGIN = 4;

std::optional<Screen> screen_at(base::Point p) {
    for (const Screen& screen : backend().appkit().screens())
        if (screen.frame.contains(p)) return screen;
    return backend().appkit().main_screen();
}

// The frame moved as little as keeps it within the screen's visible part.
base::Rect kept_on(base::Rect frame, const Screen& screen) {
    const base::Rect& v = screen.visible_frame;
    frame.x = std::clamp(frame.x, v.x + SCREEN_MARGIN,
                         std::max(v.x + SCREEN_MARGIN, v.right() - SCREEN_MARGIN - frame.width));
    frame.y = std::clamp(frame.y, v.y + SCREEN_MARGIN,
                         std::max(v.y + SCREEN_MARGIN, v.bottom() - frame.height));
    return frame;
}

class StatusItemWindow final : public SystemWindow {
  public:
    StatusItemWindow(base::Rect frame, std::shared_ptr<StatusButton> button)
        : SystemWindow(frame, level::status), button_(std::move(button)) {
        content_view = button_;
    }
    bool click(base::Point, const Event& event) override {
        click_status_button(*button_, event);
        return true;
    }

  private:
    std::shared_ptr<StatusButton> button_;
};

// What a menu shows, to tell when it must be drawn again.
std::string shown(const Menu& menu) {
    std::string out;
    for (const auto& item : menu.items)
        out += item->title + '\t' + std::to_string(item->state) + (item->enabled ? "e" : "") +
               (item->is_separator() ? "s" : "") + '\n';
    return out;
}

class MenuWindow final : public SystemWindow {
  public:
    MenuWindow(base::Rect frame, Menu& menu, Image pixels)
        : SystemWindow(frame, level::pop_up_menu), menu_(menu), shown_(shown(menu)) {
        image_ = std::make_shared<ImageView>(base::Rect{0, 0, frame.width, frame.height});
        image_->image = std::move(pixels);
        content_view->add_subview(image_);
    }
    bool click(base::Point point, const Event&) override {
        const MenuItem* item = menu_.item_at(point.y);
        // A separator or a disabled item keeps the menu open.
        if (!item || !item->enabled) return true;
        menu_.choose(*item);
        return true;
    }
    void refresh() override {
        std::string now = shown(menu_);
        if (now == shown_) return;
        shown_ = std::move(now);
        auto screen = backend().appkit().main_screen();
        double scale = screen ? screen->scale : 1;
        image_->image = render(menu_, scale);
        // A longer title widens the menu; its top-left corner stays, as far as the screen lets.
        double w = image_->image->width() / scale, h = image_->image->height() / scale;
        frame = {frame.x, frame.y + frame.height - h, w, h};
        if (screen) frame = kept_on(frame, *screen);
        content_view->frame = {0, 0, w, h};
        image_->frame = {0, 0, w, h};
        image_->needs_display = true;
    }

  private:
    Menu& menu_;
    std::string shown_;
    std::shared_ptr<ImageView> image_;
};

class PopoverWindow final : public SystemWindow {
  public:
    PopoverWindow(base::Rect frame, Popover& popover)
        : SystemWindow(frame, level::status), popover_(popover) {
        // A thin outline sets the popover off what lies behind it.
        Layer& layer = content_view->wants_layer();
        layer.border = Color{0, 0, 0, 0.25};
        layer.border_width = 1;
        content_view->flipped = true;
        refresh();
    }
    bool click(base::Point point, const Event&) override { return click_popover(point); }
    void refresh() override {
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

} // namespace

SystemWindow::SystemWindow(base::Rect frame, std::int64_t window_level)
    : Window(frame, style::borderless, true) {
    level = window_level;
    opaque = false;
    background = Color::clear();
}

std::unique_ptr<SystemWindow> status_item_window(const std::shared_ptr<StatusButton>& button,
                                                 double length) {
    auto screen = backend().appkit().main_screen();
    if (!screen) return nullptr;
    // The menu bar is what the screen's visible part leaves at its top.
    double top = screen->frame.y + screen->frame.height;
    double bar = top - (screen->visible_frame.y + screen->visible_frame.height);
    double right = screen->frame.right() - STATUS_ITEMS_MARGIN - registry::status_items_length();
    button->frame = {0, 0, length, bar};
    auto window = std::make_unique<StatusItemWindow>(
        base::Rect{right - length, top - bar, length, bar}, button);
    window->order_front_regardless();
    return window;
}

std::unique_ptr<SystemWindow> menu_window(Menu& menu, base::Point top_left) {
    auto screen = screen_at(top_left);
    if (!screen) return nullptr;
    Image pixels = render(menu, screen->scale);
    double w = pixels.width() / screen->scale, h = pixels.height() / screen->scale;
    base::Rect frame = kept_on({top_left.x, top_left.y - h, w, h}, *screen);
    auto window = std::make_unique<MenuWindow>(frame, menu, std::move(pixels));
    window->order_front_regardless();
    return window;
}

std::unique_ptr<SystemWindow> popover_window(Popover& popover, base::Rect anchor, bool below) {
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

} // namespace platform::appkit
