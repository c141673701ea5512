#include "platform/appkit/keys.h"

#include "platform/appkit/alert.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/events.h"
#include "registry.h"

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

} // namespace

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

} // namespace platform::appkit
