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

// The Edit menu's commands the window answers on the text being edited: the letter, its key,
// whether the text takes the command (an editable or a selectable text), and what it does.
struct EditCommand {
    char letter;
    std::uint16_t key_code;
    bool (*takes)(const appkit::TextView& text);
    void (*perform)(appkit::TextView& text);
};

constexpr EditCommand EDIT_COMMANDS[] = {
    // Select All, so that what is typed next replaces the text.
    {'a', A_KEY_CODE, [](const appkit::TextView& t) { return t.selectable; },
     [](appkit::TextView& t) { t.select_all(); }},
    {'c', C_KEY_CODE, [](const appkit::TextView& t) { return t.selectable; },
     [](appkit::TextView& t) { t.copy(); }},
    {'x', X_KEY_CODE, [](const appkit::TextView& t) { return t.editable; },
     [](appkit::TextView& t) { t.cut(); }},
    {'v', V_KEY_CODE, [](const appkit::TextView& t) { return t.editable; },
     [](appkit::TextView& t) { t.paste(); }},
};

} // namespace

bool DesktopWindow::perform_key_equivalent(const appkit::Event& event) {
    appkit::View* responder = first_responder();
    if (responder && responder->kind() == appkit::View::Kind::text) {
        auto& text = static_cast<appkit::TextView&>(*responder);
        for (const EditCommand& command : EDIT_COMMANDS)
            if (command.takes(text) && is_command(event, command.letter, command.key_code)) {
                command.perform(text);
                return true;
            }
    }
    return Window::perform_key_equivalent(event);
}

} // namespace app::macos::shell_ui
