#include "platform/appkit/keys.h"

#include "platform/appkit/alert.h"
#include "platform/appkit/click.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/text_editing.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/events.h"
#include "registry.h"
#include "system_window.h"

#include <optional>

namespace platform::appkit {

namespace {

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

// Whether the key types text: it gives characters, none of them a control character (the
// arrows and function keys type nothing).
bool types_text(const Event& event) {
    return !event.characters.empty() &&
           static_cast<unsigned char>(event.characters.front()) >= 0x20 &&
           event.characters.front() != 0x7F;
}

// A key in an open menu: Escape closes it, the arrows move its highlight, Return chooses the
// highlighted item or, with none, closes it, and what is typed without Command or Control
// selects by typing. Any other key does nothing.
void key_menu(Menu& menu, const Event& event) {
    using menu_keys::Act;
    bool plain = !(event.modifier_flags & modifier::keys);
    auto act = plain ? menu_keys::act_of(event.key_code) : std::nullopt;
    if (!act) {
        if (!(event.modifier_flags & (modifier::command | modifier::control)) && types_text(event))
            menu.type_select(event.characters);
        return;
    }
    switch (*act) {
    case Act::previous:
    case Act::next:
        menu.move_highlight(*act == Act::next);
        return;
    case Act::choose:
        // The choice may end the menu and its window: nothing of either is read after.
        if (const MenuItem* item = menu.highlighted_item()) {
            menu.choose(*item);
            return;
        }
        [[fallthrough]];
    case Act::close:
        dismiss_menus();
        return;
    }
}

// A key took effect in the window: the text view being edited shows its insertion point. True,
// for the key was taken.
bool keep_insertion_point_in_sight(Window& window) {
    if (View* responder = window.first_responder(); responder && window.content_view)
        scroll_to_insertion_point(*window.content_view, *responder);
    return true;
}

// Keys on the text being edited: its first responder's editing keys, and Tab and Shift+Tab,
// which take the focus from field to field (to the first or last field when none has it).
// Return that the text does not take, a field's or with no text being edited, presses the
// window's default button.
bool key_text(Window& window, TextView* text, TextCommand command) {
    if (moves_focus(command)) return window.select_key_view(command == TextCommand::insert_tab);
    if (text && edit_text(*text, command)) return keep_insertion_point_in_sight(window);
    return command == TextCommand::insert_newline && window.press_default_button();
}

} // namespace

bool key_menu_or_popover(const Event& event) {
    if (event.type != EventType::key_down) return false;
    Menu* menu = registry::open_menu();
    Popover* popover = registry::shown_popover();
    if (!menu && !popover) return false;
    Dispatching dispatching(event);
    if (menu)
        key_menu(*menu, event);
    else if (!(event.modifier_flags & modifier::keys) && event.key_code == POPOVER_CLOSE_KEY)
        popover->close();
    return true;
}

bool key_own_window(WindowNumber number, const Event& event) {
    // A key that came to the key window in the round that opened a menu goes to the menu too.
    if (key_menu_or_popover(event)) return true;
    if (event.type != EventType::key_down) return false;
    Window* window = registry::window(number);
    if (!window || !window->visible() || dynamic_cast<SystemWindow*>(window)) return false;
    if (window->attached_sheet()) return key_sheet(*window, event);
    bool chord = event.modifier_flags & (modifier::command | modifier::control);
    if (chord && window->user_key_equivalent(event)) return keep_insertion_point_in_sight(*window);
    Dispatching dispatching(event);
    View* responder = window->first_responder();
    auto* text = responder && responder->kind() == View::Kind::text
                     ? static_cast<TextView*>(responder)
                     : nullptr;
    if (auto command = text_command(event)) return key_text(*window, text, *command);
    if (chord || !text || !text->editable) return false;
    if (event.key_code == events::key::delete_key) {
        text->delete_backward();
        return keep_insertion_point_in_sight(*window);
    }
    if (!types_text(event)) return false;
    text->insert_text(event.characters);
    return keep_insertion_point_in_sight(*window);
}

} // namespace platform::appkit
