#include "platform/appkit/click.h"

#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "platform/events.h"
#include "registry.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform::appkit {

namespace {

using Path = std::vector<std::shared_ptr<View>>;

// A click elsewhere closes what only lives until the next click.
void close_transient() {
    registry::popup_closed();
    if (Menu* menu = registry::open_menu()) menu->dismiss();
    if (Popover* popover = registry::shown_popover(); popover && popover->transient)
        popover->close();
}

// The deepest view of the path that takes clicks gets it; `window` takes the keyboard focus
// for text (none in a popover).
bool take_click(const Path& path, Window* window) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        View& view = **it;
        switch (view.kind()) {
        case View::Kind::button: {
            auto& button = static_cast<Button&>(view);
            // The action may close the window and the button with it; the path keeps it.
            if (button.enabled) button.press();
            return true;
        }
        case View::Kind::popup:
            if (static_cast<PopUpButton&>(view).enabled)
                registry::popup_opened(std::static_pointer_cast<PopUpButton>(*it),
                                       window ? window->number() : 0);
            return true;
        case View::Kind::label: {
            const auto& label = static_cast<const Label&>(view);
            if (!label.editable && !label.selectable) break;
            if (window) window->make_first_responder(*it);
            return true;
        }
        case View::Kind::text: {
            const auto& text = static_cast<const TextView&>(view);
            if (!text.editable && !text.selectable) break;
            if (window) window->make_first_responder(*it);
            return true;
        }
        default:
            break;
        }
    }
    return false;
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

// A sheet takes every key of its window: Return presses its default button, Escape its Cancel
// button, and nothing reaches the window behind.
bool key_sheet(Window& window, const Event& event) {
    const Alert& sheet = *window.attached_sheet();
    std::optional<std::size_t> pressed;
    if (event.key_code == events::key::return_key && !sheet.buttons.empty()) pressed = 0;
    if (event.key_code == events::key::escape) pressed = sheet.cancel_button;
    if (!pressed || *pressed >= sheet.buttons.size()) return false;
    window.end_sheet(FIRST_BUTTON_RESPONSE + static_cast<int>(*pressed));
    return true;
}

} // namespace

bool click_own_window(WindowNumber number, base::Point point) {
    close_transient();
    Window* window = registry::window(number);
    if (!window || !window->visible() || !window->content_view) return false;
    double height = window->frame.height;
    if (window->attached_sheet()) return click_sheet(*window, {point.x, height - point.y});
    // The window's frame is the content view's superview, y up.
    Path path = hit_test(window->content_view, {point.x, height - point.y}, height, false);
    return take_click(path, window);
}

bool scroll_own_window(WindowNumber number, base::Point point, base::Point delta) {
    Window* window = registry::window(number);
    if (!window || !window->visible() || !window->content_view) return false;
    double height = window->frame.height;
    Path path = hit_test(window->content_view, {point.x, height - point.y}, height, false);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        if ((*it)->kind() != View::Kind::scroll) continue;
        auto& scroll = static_cast<ScrollView&>(**it);
        scroll.scroll_to({scroll.content_offset.x - delta.x, scroll.content_offset.y - delta.y});
        return true;
    }
    return false;
}

bool key_own_window(WindowNumber number, const Event& event) {
    Window* window = registry::window(number);
    if (!window || !window->visible() || event.type != EventType::key_down) return false;
    if (window->attached_sheet()) return key_sheet(*window, event);
    if (event.modifier_flags & (modifier::command | modifier::control))
        return window->user_key_equivalent(event);
    Dispatching dispatching(event);
    View* responder = window->first_responder();
    if (!responder || responder->kind() != View::Kind::text) return false;
    auto& text = static_cast<TextView&>(*responder);
    if (!text.editable) return false;
    if (event.key_code == events::key::delete_key) {
        text.delete_backward();
        return true;
    }
    // Keys that type nothing (arrows, function keys) are not text.
    bool printable = !event.characters.empty() &&
                     static_cast<unsigned char>(event.characters.front()) >= 0x20 &&
                     event.characters.front() != 0x7F;
    if (!printable) return false;
    text.insert_text(event.characters);
    return true;
}

bool click_status_item(const Event& event) {
    auto item = registry::status_item();
    if (!item || !item->button) return false;
    registry::popup_closed();
    if (Menu* menu = registry::open_menu()) menu->dismiss();
    item->button->click(event);
    return true;
}

bool click_popover(base::Point point) {
    registry::popup_closed();
    if (Menu* menu = registry::open_menu()) menu->dismiss();
    Popover* popover = registry::shown_popover();
    if (!popover || !popover->content_view_controller) return false;
    std::shared_ptr<View> content = popover->content_view_controller->view;
    if (!content) return false;
    // The content is framed in a flipped superview of its own size.
    Path path =
        hit_test(content, {point.x + content->frame.x, point.y + content->frame.y}, 0, true);
    return take_click(path, nullptr);
}

bool choose_menu_item(std::string_view title) {
    if (auto popup = registry::open_popup()) {
        for (std::size_t i = 0; i < popup->items.size(); ++i) {
            if (popup->items[i].title != title) continue;
            registry::popup_closed();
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
