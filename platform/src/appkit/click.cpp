#include "platform/appkit/click.h"

#include "platform/appkit/application.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/text_editing.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "registry.h"
#include "system_window.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace platform::appkit {

namespace {

using Path = std::vector<std::shared_ptr<View>>;

// The pop-up button whose menu a click opened, in `window` (0: not in a window), and that
// menu. Held, as AppKit holds a menu it tracks and the button it belongs to: the window's views
// may be rebuilt while the menu is open, and the choice still reaches the button's target. The
// window it was opened in closes it as it goes away.
struct OpenPopUp {
    std::shared_ptr<PopUpButton> button;
    WindowNumber window = 0;
    std::unique_ptr<Menu> menu;
};

// Main thread only, as every mouse event. Made on first use, after the registry it tells.
OpenPopUp& open_popup() {
    static OpenPopUp open;
    return open;
}

// The pop-up button's menu closes, chosen from or not.
void popup_closed() {
    open_popup().button.reset();
    // Taken out first: closing the menu comes back here.
    if (auto menu = std::move(open_popup().menu)) menu->dismiss();
}

void window_gone(WindowNumber number) {
    if (open_popup().window == number) popup_closed();
}

// A click elsewhere closes what only lives until the next click.
void close_transient() {
    dismiss_menus();
    if (Popover* popover = registry::shown_popover(); popover && popover->transient)
        popover->close();
}

// A pop-up button's items chosen in the menu it opened.
class PopUpChoice final : public Target {
  public:
    void perform(std::string_view, View& sender) override {
        auto popup = open_popup().button;
        popup_closed();
        if (popup) popup->choose(static_cast<std::size_t>(sender.tag));
    }
};

PopUpChoice POP_UP_CHOICE;

// A pop-up button's menu opens with the selected item over the button, its title where the
// button shows it, and a check mark on it; the menu is at least as wide as the button.
void open_popup_menu(const std::shared_ptr<PopUpButton>& popup, WindowNumber window) {
    registry::set_window_gone(&window_gone);
    open_popup().button = popup;
    open_popup().window = window;
    auto menu = std::make_unique<Menu>();
    for (std::size_t i = 0; i < popup->items.size(); ++i) {
        auto item = std::make_shared<MenuItem>(popup->items[i].title, "choose:", "");
        item->target = &POP_UP_CHOICE;
        item->tag = static_cast<std::int64_t>(i);
        item->state = popup->selected == i ? 1 : 0;
        menu->add_item(std::move(item));
    }
    constexpr double TITLE_SHIFT = menu_metrics::TITLE_X - PopUpButton::TITLE_X;
    menu->minimum_width = popup->frame.width + TITLE_SHIFT;
    const MenuItem* selected = popup->selected ? menu->items[*popup->selected].get() : nullptr;
    double row_top = popup->frame.height / 2 + (selected ? menu_metrics::ROW / 2 : 0);
    menu->pop_up(selected, {-TITLE_SHIFT, popup->flipped ? popup->frame.height - row_top : row_top},
                 popup.get());
    // The menu shown before, if any, closes as this one takes its place.
    if (auto before = std::exchange(open_popup().menu, std::move(menu))) before->dismiss();
}

// The title bar's button at a point from the window's top-left (y down); none between them.
std::optional<title_bar::Button> title_bar_button_at(base::Point point) {
    for (auto button :
         {title_bar::Button::close, title_bar::Button::miniaturize, title_bar::Button::zoom}) {
        base::Point c = title_bar::button_centre(button);
        if (std::hypot(point.x - c.x, point.y - c.y) <= title_bar::BUTTON_RADIUS) return button;
    }
    return std::nullopt;
}

// The title bar's buttons act where the window's style lets them; the rest of the bar takes
// the click and does nothing. `point` is from the window's top-left, y down.
void click_title_bar(Window& window, base::Point point) {
    auto button = title_bar_button_at(point);
    if (!button) return;
    switch (*button) {
    case title_bar::Button::close:
        // A sheet holds its window open.
        if (!window.attached_sheet()) window.perform_close();
        break;
    case title_bar::Button::miniaturize:
        if (window.style_mask & style::miniaturizable) window.miniaturize();
        break;
    case title_bar::Button::zoom:
        window.zoom();
        break;
    }
}

// A drag in progress on a window: a resize by its corner or a move by its title bar, where
// it started and the window's frame then; or a selection in the text the press fell on, from
// the place it fell (its anchor).
struct Tracking {
    enum class Kind { resize, move, select };
    Kind kind = Kind::resize;
    WindowNumber window = 0;
    base::Point start;
    base::Rect frame;
    std::size_t anchor = 0;
};

// Main thread only, as every mouse event.
std::optional<Tracking> tracking;

// The point `inside` the window (from its bottom-left, y up) as a point of its title bar, from
// the window's top-left (y down); none outside the title bar.
std::optional<base::Point> in_title_bar(const Window& window, base::Point inside) {
    const base::Rect& frame = window.frame;
    double bar = window.title_bar_height();
    if (bar <= 0 || inside.x < 0 || inside.x >= frame.width || inside.y < frame.height - bar ||
        inside.y >= frame.height)
        return std::nullopt;
    return base::Point{inside.x, frame.height - inside.y};
}

// What a left mouse-down on the window starts, at `inside` (from its bottom-left, y up):
// a resize in the lower-right corner of a resizable window, a move in a titled window's title
// bar away from its buttons, else nothing.
std::optional<Tracking::Kind> drag_at(const Window& window, base::Point inside) {
    if (dynamic_cast<const SystemWindow*>(&window)) return std::nullopt;
    const base::Rect& frame = window.frame;
    bool corner = inside.x >= frame.width - RESIZE_CORNER && inside.x < frame.width &&
                  inside.y >= 0 && inside.y < RESIZE_CORNER;
    if (corner && (window.style_mask & style::resizable)) return Tracking::Kind::resize;
    auto bar = in_title_bar(window, inside);
    if (bar && !title_bar_button_at(*bar)) return Tracking::Kind::move;
    return std::nullopt;
}

// The tracked drag with the pointer at `point` on the screen: the corner follows it, never
// below the window's minimum, or the window moves with it, its title bar kept under the menu
// bar.
void drag_to(Window& window, const Tracking& drag, base::Point point) {
    double dx = point.x - drag.start.x, dy = point.y - drag.start.y;
    if (drag.kind == Tracking::Kind::resize) {
        double bar = window.title_bar_height();
        window.set_content_size({drag.frame.width + dx, drag.frame.height - bar - dy});
        return;
    }
    base::Rect to{drag.frame.x + dx, drag.frame.y + dy, drag.frame.width, drag.frame.height};
    if (auto screen = screen_at(point)) to = window.constrain_frame_rect(to, *screen);
    window.set_frame(to);
}

// A person's mouse-down on a window that can be key brings the program forward with that
// window key, as the window server does on the Mac; panels that do not activate, the windows
// the system shows for the program, and the title bar's buttons, which act on a window in the
// background, leave the app in front as it is.
void bring_forward(Window& window, base::Point inside) {
    if (!(window.style_mask & style::titled) || window.is_key_window()) return;
    if (auto bar = in_title_bar(window, inside); bar && title_bar_button_at(*bar)) return;
    window.make_key_and_order_front();
    backend().appkit().activate_ignoring_other_apps();
}

// `at` on the screen (AppKit coordinates, y up) as a point of the view that shows a text, from
// its top-left, y down; none when no shown window holds the view.
std::optional<base::Point> in_text(const View& shown, base::Point at) {
    auto rect = screen_rect_of(shown);
    if (!rect) return std::nullopt;
    return base::Point{at.x - rect->x, rect->y + rect->height - at.y};
}

// Whether a click on the view stops there: a control, enabled or not, or a text that can be
// selected.
bool takes_click(const View& view) {
    switch (view.kind()) {
    case View::Kind::button:
    case View::Kind::popup:
        return true;
    case View::Kind::label: {
        const auto& label = static_cast<const Label&>(view);
        return label.editable || label.selectable;
    }
    case View::Kind::text: {
        const auto& text = static_cast<const TextView&>(view);
        return text.editable || text.selectable;
    }
    default:
        return false;
    }
}

// The deepest view of the path that takes a click; null when none does.
std::shared_ptr<View> click_taker(const Path& path) {
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (takes_click(**it)) return *it;
    return nullptr;
}

// The text a person edits through a view of `window`, which takes the keyboard for it: an
// editable field's editor (the field being edited keeps its editor, and its line's scroll) or
// the text view itself. Null for any other view.
TextView* focus_text(Window& window, const std::shared_ptr<View>& view) {
    if (view->kind() == View::Kind::text) {
        window.make_first_responder(view);
        return static_cast<TextView*>(view.get());
    }
    if (view->kind() != View::Kind::label) return nullptr;
    const auto& label = static_cast<const Label&>(*view);
    if (!label.current_editor()) window.make_first_responder(view);
    return label.current_editor();
}

// A click on a text puts the insertion point where it fell, at `at` on the screen, and gives
// that place; `view` shows the text.
std::optional<std::size_t> click_into_text(const View& view, TextView& text, base::Point at) {
    auto point = in_text(view, at);
    return point ? click_text(text, *point) : std::nullopt;
}

// The deepest view of the path that takes clicks gets it; `window` takes the keyboard focus
// for text (none in a popover), with the insertion point where the click fell, at `at` on the
// screen.
bool take_click(const Path& path, Window* window, base::Point at) {
    std::shared_ptr<View> view = click_taker(path);
    if (!view) return false;
    switch (view->kind()) {
    case View::Kind::button: {
        auto& button = static_cast<Button&>(*view);
        // The action may close the window and the button with it; `view` keeps it.
        if (button.enabled) button.press();
        return true;
    }
    case View::Kind::popup:
        if (static_cast<PopUpButton&>(*view).enabled)
            open_popup_menu(std::static_pointer_cast<PopUpButton>(view),
                            window ? window->number() : 0);
        return true;
    default:
        if (!window) return true;
        if (TextView* text = focus_text(*window, view)) click_into_text(*view, *text, at);
        return true;
    }
}

// Whether a view that takes clicks takes the press of the button at once, as a text does: a
// text view, or an editable field.
bool takes_press(const View& view) {
    return view.kind() == View::Kind::text ||
           (view.kind() == View::Kind::label && static_cast<const Label&>(view).editable);
}

// A left press on an editable field or a text view of the window's content (below its title
// bar, with no sheet up) takes effect at once, as a text view takes the mouse-down: what only
// lives until the next click closes, the text takes the keyboard with the insertion point where
// the press fell, `at` on the screen, and that place is given as the anchor of the selection the
// drags that follow make. None for a press anywhere else, which acts as a click when the button
// goes up. `inside` is the point in the window (from its bottom-left, y up).
std::optional<std::size_t> press_text(Window& window, base::Point inside, base::Point at) {
    if (dynamic_cast<SystemWindow*>(&window) || !window.content_view || window.attached_sheet())
        return std::nullopt;
    double height = window.content_rect().height;
    if (inside.y >= height) return std::nullopt;
    Path path = hit_test(window.content_view, {inside.x, height - inside.y}, height, false);
    std::shared_ptr<View> view = click_taker(path);
    if (!view || !takes_press(*view)) return std::nullopt;
    close_transient();
    TextView* text = focus_text(window, view);
    return text ? click_into_text(*view, *text, at) : std::nullopt;
}

// The tracked selection with the pointer at `at` on the screen: the text being edited selects
// from the anchor to the place under the pointer, and scrolls to show that place when the
// pointer has gone past an edge.
void drag_selection(Window& window, std::size_t anchor, base::Point at) {
    View* responder = window.first_responder();
    if (!responder || responder->kind() != View::Kind::text || !window.content_view) return;
    auto& text = static_cast<TextView&>(*responder);
    std::shared_ptr<Label> field = text.edited_field();
    const View& shown = field ? static_cast<const View&>(*field) : text;
    auto point = in_text(shown, at);
    if (!point) return;
    drag_text(text, anchor, *point);
    scroll_to_insertion_point(*window.content_view, text);
}

// A sheet takes every click on its window: a click on one of its buttons answers it with that
// button's response; the window behind takes none. `point` is from the content's top-left.
bool click_sheet(Window& window, base::Point point) {
    auto buttons = backend().drawing().sheet_buttons(*window.attached_sheet(), window.frame.width);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].contains(point)) {
            window.end_sheet(FIRST_BUTTON_RESPONSE + static_cast<int>(i));
            return true;
        }
    return false;
}

// The person clicks a status item's button: the open menus close first.
void click_status_button(StatusButton& button, const Event& event) {
    dismiss_menus();
    button.click(event);
}

// A click on a window the system shows for the program at `point` (from its top-left, y down),
// of either button; the event is the mouse-up. What the window shows takes it.
bool click_system_window(const SystemWindow& window, base::Point point, const Event& event) {
    const SystemWindow::Shows& shows = window.shows();
    if (auto* button = std::get_if<StatusButton*>(&shows)) {
        click_status_button(**button, event);
        return true;
    }
    if (auto* menu = std::get_if<Menu*>(&shows)) {
        const MenuItem* item = (*menu)->item_at(point.y);
        // A separator or a disabled item keeps the menu open.
        if (item && item->enabled) (*menu)->choose(*item);
        return true;
    }
    return click_popover(point);
}

// The click on a window at `point` (window coordinates, y up); the event is the mouse-up.
bool click_window(Window& window, base::Point point, const Event& event) {
    // Status items, menus and the popover take their own clicks, the right button's too.
    if (auto* system = dynamic_cast<SystemWindow*>(&window))
        return click_system_window(*system, {point.x, window.frame.height - point.y}, event);
    if (event.type != EventType::left_mouse_up) return false;
    close_transient();
    if (!window.content_view) return false;
    double height = window.content_rect().height;
    if (point.y >= height) {
        click_title_bar(window, {point.x, window.frame.height - point.y});
        return true;
    }
    if (window.attached_sheet()) return click_sheet(window, {point.x, height - point.y});
    // The content view's superview is the window's content area, y up.
    Path path = hit_test(window.content_view, {point.x, height - point.y}, height, false);
    return take_click(path, &window, {window.frame.x + point.x, window.frame.y + point.y});
}

} // namespace

bool click_own_window(WindowNumber number, base::Point point) {
    Window* window = registry::window(number);
    if (!window || !window->visible()) {
        close_transient();
        return false;
    }
    return click_window(*window, point, current_event().value_or(Event{}));
}

bool mouse_own_window(WindowNumber number, base::Point point, const Event& event) {
    Window* window = registry::window(number);
    bool tracked = tracking && tracking->window == number;
    if (!window || !window->visible()) {
        if (tracked) tracking.reset();
        return false;
    }
    const base::Rect& frame = window->frame;
    base::Point inside{point.x - frame.x, point.y - frame.y};
    switch (event.type) {
    case EventType::left_mouse_down: {
        tracking.reset();
        bring_forward(*window, inside);
        if (auto kind = drag_at(*window, inside)) {
            tracking = Tracking{*kind, number, point, frame};
            // Moving a window ends what only lives until the next click, as a click would.
            if (*kind == Tracking::Kind::move) close_transient();
            return true;
        }
        Dispatching dispatching(event);
        if (auto anchor = press_text(*window, inside, point))
            tracking = Tracking{Tracking::Kind::select, number, point, frame, *anchor};
        return true;
    }
    case EventType::left_mouse_dragged:
    case EventType::left_mouse_up:
        if (tracked) {
            if (tracking->kind == Tracking::Kind::select)
                drag_selection(*window, tracking->anchor, point);
            else
                drag_to(*window, *tracking, point);
            if (event.type == EventType::left_mouse_up) tracking.reset();
            return true;
        }
        if (event.type == EventType::left_mouse_dragged) return false;
        [[fallthrough]];
    case EventType::right_mouse_up: {
        if (!frame.contains(point)) return false;
        Dispatching dispatching(event);
        return click_window(*window, inside, event);
    }
    default:
        return true;
    }
}

void click_elsewhere() {
    close_transient();
}

void another_menu_opened() {
    close_transient();
}

bool scroll_own_window(WindowNumber number, base::Point point, base::Point delta) {
    Window* window = registry::window(number);
    if (!window || !window->visible() || !window->content_view) return false;
    double height = window->content_rect().height;
    Path path = hit_test(window->content_view, {point.x, height - point.y}, height, false);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->kind() != View::Kind::scroll) continue;
        auto& scroll = static_cast<ScrollView&>(**it);
        // One whose document fits in it passes the wheel on to the one around it.
        const View* document = scroll.document.get();
        if (!document || (document->frame.height <= scroll.frame.height &&
                          document->frame.width <= scroll.frame.width))
            continue;
        scroll.scroll_to({scroll.content_offset.x - delta.x, scroll.content_offset.y - delta.y});
        return true;
    }
    return false;
}

bool click_status_item(const Event& event) {
    auto item = registry::status_item();
    if (!item || !item->button) return false;
    click_status_button(*item->button, event);
    return true;
}

void dismiss_menus() {
    popup_closed();
    if (Menu* menu = registry::open_menu()) menu->dismiss();
}

bool click_popover(base::Point point) {
    dismiss_menus();
    Popover* popover = registry::shown_popover();
    if (!popover || !popover->content_view_controller) return false;
    std::shared_ptr<View> content = popover->content_view_controller->view;
    if (!content) return false;
    // The content is framed in a flipped superview of its own size.
    Path path =
        hit_test(content, {point.x + content->frame.x, point.y + content->frame.y}, 0, true);
    return take_click(path, nullptr, {});
}

bool choose_menu_item(std::string_view title) {
    if (auto popup = open_popup().button) {
        for (std::size_t i = 0; i < popup->items.size(); ++i) {
            if (popup->items[i].title != title) continue;
            popup_closed();
            popup->choose(i);
            return true;
        }
        return false;
    }
    Menu* menu = registry::open_menu();
    if (!menu) return false;
    for (const auto& item : menu->items)
        if (!item->is_separator() && item->enabled && item->title == title)
            return menu->pick(item->tag);
    return false;
}

} // namespace platform::appkit
