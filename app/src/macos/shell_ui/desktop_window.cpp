#include "app/macos/shell_ui/desktop_window.h"

#include <algorithm>
#include <cctype>

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;

// Command and the key of `letter` in any layout: the letter itself, or, where the layout gives
// no Latin letter, the key that has it on the Latin layout.
bool is_command(const appkit::Event& event, char letter, std::uint16_t key_code) {
    if ((event.modifier_flags & appkit::modifier::keys) != appkit::modifier::command) return false;
    const std::string& chars = event.characters_ignoring_modifiers;
    bool ascii = std::all_of(chars.begin(), chars.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return event.key_code == key_code;
    return chars.size() == 1 && std::tolower(static_cast<unsigned char>(chars[0])) == letter;
}

} // namespace

bool DesktopWindow::perform_key_equivalent(const appkit::Event& event) {
    appkit::View* responder = first_responder();
    auto* text = responder && responder->kind() == appkit::View::Kind::text
                     ? static_cast<appkit::TextView*>(responder)
                     : nullptr;
    if (text && text->editable && is_command(event, 'v', V_KEY_CODE)) {
        text->paste();
        return true;
    }
    // Select All, so that what is typed next replaces the text.
    if (text && text->selectable && is_command(event, 'a', A_KEY_CODE)) {
        text->select_all();
        return true;
    }
    return Window::perform_key_equivalent(event);
}

} // namespace app::macos::shell_ui
