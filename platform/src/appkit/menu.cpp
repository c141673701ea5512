#include "platform/appkit/menu.h"

#include "base/unicode.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/application.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "registry.h"
#include "system_window.h"

#include <string>

namespace platform::appkit {

namespace {

// Menu items send their action with a stand-in view as sender, carrying the item's tag.
class ItemSender : public View {
  public:
    explicit ItemSender(std::int64_t item_tag) { tag = item_tag; }
};

double row_height(const MenuItem& item) {
    return item.is_separator() ? menu_metrics::SEPARATOR : menu_metrics::ROW;
}

// The menu as the open menu's window shows it, as render() draws it.
Image pixels(const Menu& menu, double scale) {
    return backend().drawing().menu(menu, scale, effective_appearance());
}

// What a menu shows, to tell when it must be drawn again.
std::string shown(const Menu& menu) {
    std::string out;
    for (const auto& item : menu.items)
        out += item->title + '\t' + std::to_string(item->state) + (item->enabled ? "e" : "") +
               (item->is_separator() ? "s" : "") +
               (item.get() == menu.highlighted_item() ? "h" : "") + '\n';
    return out;
}

// The open menu's window: the menu's picture, drawn again when what the menu shows changes.
class MenuWindow final : public SystemWindow {
  public:
    MenuWindow(base::Rect frame, Menu& menu, Image picture)
        : SystemWindow(frame, level::pop_up_menu, &menu), menu_(menu), shown_(shown(menu)) {
        takes_keyboard = true;
        image_ = std::make_shared<ImageView>(base::Rect{0, 0, frame.width, frame.height});
        image_->image = std::move(picture);
        content_view->add_subview(image_);
    }
    void update() override {
        std::string now = shown(menu_);
        if (now == shown_) return;
        shown_ = std::move(now);
        auto screen = backend().appkit().main_screen();
        double scale = screen ? screen->scale : 1;
        image_->image = pixels(menu_, scale);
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

// The open menu's window with the menu's top-left corner at that screen point (AppKit
// coordinates), moved as little as keeps it on the screen.
std::unique_ptr<Window> menu_window(Menu& menu, base::Point top_left) {
    auto screen = screen_at(top_left);
    if (!screen) return nullptr;
    Image picture = pixels(menu, screen->scale);
    double w = picture.width() / screen->scale, h = picture.height() / screen->scale;
    base::Rect frame = kept_on({top_left.x, top_left.y - h, w, h}, *screen);
    auto window = std::make_unique<MenuWindow>(frame, menu, std::move(picture));
    window->order_front_regardless();
    return window;
}

} // namespace

namespace menu_keys {

const std::string& TypeSelect::type(std::string_view typed, base::Instant now) {
    if (!last_ || now - *last_ > TYPE_SELECT_PAUSE) prefix_.clear();
    last_ = now;
    prefix_ += base::lower(typed);
    return prefix_;
}

bool TypeSelect::matches(std::string_view title) const {
    return !prefix_.empty() && base::lower(title).starts_with(prefix_);
}

} // namespace menu_keys

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>("", "", "");
    item->separator_ = true;
    item->enabled = false;
    return item;
}

MenuItem* Menu::item_with_tag(std::int64_t tag) const {
    for (const auto& item : items)
        if (!item->is_separator() && item->tag == tag) return item.get();
    return nullptr;
}

double Menu::height() const {
    double h = 2 * menu_metrics::PADDING;
    for (const auto& item : items)
        h += row_height(*item);
    return h;
}

const MenuItem* Menu::item_at(double y) const {
    double top = menu_metrics::PADDING;
    for (const auto& item : items) {
        if (y >= top && y < top + row_height(*item)) return item.get();
        top += row_height(*item);
    }
    return nullptr;
}

Menu::~Menu() {
    registry::menu_closed(*this);
}

void Menu::pop_up(const MenuItem* positioning, base::Point location, const View* view) {
    open_ = true;
    anchor_ = view;
    positioning_ = positioning;
    highlighted_.reset();
    typed_ = {};
    registry::menu_opened(*this);
    // The location is in the view's own coordinates: y down in a flipped view, else up.
    base::Point at = location;
    if (view) {
        auto rect = screen_rect_of(*view);
        if (!rect) {
            window_.reset();
            return;
        }
        at = {rect->x + location.x,
              view->flipped ? rect->y + rect->height - location.y : rect->y + location.y};
    }
    double above = 0;
    for (const auto& item : items) {
        if (item.get() == positioning) break;
        above += row_height(*item);
    }
    if (positioning) at.y += menu_metrics::PADDING + above;
    window_ = menu_window(*this, at);
}

void Menu::dismiss() {
    open_ = false;
    highlighted_.reset();
    window_.reset();
    registry::menu_closed(*this);
}

std::optional<std::size_t> Menu::enabled_index(const MenuItem* item) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == item && item->enabled && !item->is_separator()) return i;
    return std::nullopt;
}

const MenuItem* Menu::highlighted_item() const {
    return open_ && enabled_index(highlighted_.get()) ? highlighted_.get() : nullptr;
}

bool Menu::move_highlight(bool down) {
    if (!open_) return false;
    // From the highlighted item, else the one under the pointer as the menu opened.
    std::optional<std::size_t> from = enabled_index(highlighted_item());
    if (!from) from = enabled_index(positioning_);
    auto n = static_cast<std::ptrdiff_t>(items.size());
    std::ptrdiff_t step = down ? 1 : -1;
    std::ptrdiff_t at = from ? static_cast<std::ptrdiff_t>(*from) + step : (down ? 0 : n - 1);
    for (; at >= 0 && at < n; at += step)
        if (enabled_index(items[static_cast<std::size_t>(at)].get())) {
            highlighted_ = items[static_cast<std::size_t>(at)];
            return true;
        }
    // At an end: the highlight stays, or lands on the item it would have started from.
    if (!highlighted_item() && from) highlighted_ = items[*from];
    return highlighted_item() != nullptr;
}

bool Menu::type_select(std::string_view typed) {
    if (!open_) return false;
    typed_.type(typed, base::clock().now());
    for (const auto& item : items)
        if (enabled_index(item.get()) && typed_.matches(item->title)) {
            highlighted_ = item;
            return true;
        }
    return false;
}

bool Menu::pick(std::int64_t tag) {
    MenuItem* item = item_with_tag(tag);
    return item && choose(*item);
}

bool Menu::choose(const MenuItem& item) {
    if (!open_ || !item.enabled || item.is_separator()) return false;
    // The action may end the menu itself: nothing of it is read after.
    Target* target = item.target;
    std::string action = item.action;
    ItemSender sender(item.tag);
    dismiss();
    if (target && !action.empty()) target->perform(action, sender);
    return true;
}

} // namespace platform::appkit
