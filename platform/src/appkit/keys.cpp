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
#include <variant>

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

// A key in an open menu: Escape closes it, the arrows move its highlight, Return chooses the
// highlighted item or, with none, closes it.
bool key_menu(Menu& menu, std::uint16_t code) {
    using menu_keys::Act;
    auto act = menu_keys::act_of(code);
    if (!act) return false;
    switch (*act) {
    case Act::previous:
    case Act::next:
        menu.move_highlight(*act == Act::next);
        return true;
    case Act::choose:
        // The choice may end the menu and its window: nothing of either is read after.
        if (const MenuItem* item = menu.highlighted_item()) return menu.choose(*item);
        [[fallthrough]];
    case Act::close:
        dismiss_menus();
        return true;
    }
    return false;
}

// The keys an open menu's window and a shown popover's take, whichever app is in front.
bool key_system_window(const SystemWindow& window, const Event& event) {
    if (event.modifier_flags & modifier::keys) return false;
    Dispatching dispatching(event);
    if (auto* menu = std::get_if<Menu*>(&window.shows())) return key_menu(**menu, event.key_code);
    auto* popover = std::get_if<Popover*>(&window.shows());
    if (!popover || event.key_code != POPOVER_CLOSE_KEY) return false;
    (*popover)->close();
    return true;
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
bool key_text(Window& window, TextView* text, TextCommand command) {
    if (moves_focus(command)) return window.select_key_view(command == TextCommand::insert_tab);
    return text && edit_text(*text, command) && keep_insertion_point_in_sight(window);
}

} // namespace

bool key_own_window(WindowNumber number, const Event& event) {
    Window* window = registry::window(number);
    if (!window || !window->visible() || event.type != EventType::key_down) return false;
    if (auto* system = dynamic_cast<SystemWindow*>(window))
        return key_system_window(*system, event);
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
    // Keys that type nothing (arrows, function keys) are not text.
    bool printable = !event.characters.empty() &&
                     static_cast<unsigned char>(event.characters.front()) >= 0x20 &&
                     event.characters.front() != 0x7F;
    if (!printable) return false;
    text->insert_text(event.characters);
    return keep_insertion_point_in_sight(*window);
}

} // namespace platform::appkit
