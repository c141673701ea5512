#include "app/macos/shell_ui/desktop_window.h"

#include <algorithm>

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;

constexpr std::uint64_t MODIFIERS = appkit::modifier::shift | appkit::modifier::control |
                                    appkit::modifier::option | appkit::modifier::command;

// Command+V in any layout: the letter itself, or, where the layout gives no Latin letter,
// the V key.
bool is_paste(const appkit::Event& event) {
    if ((event.modifier_flags & MODIFIERS) != appkit::modifier::command) return false;
    const std::string& chars = event.characters_ignoring_modifiers;
    bool ascii = std::all_of(chars.begin(), chars.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return event.key_code == V_KEY_CODE;
    return chars == "v" || chars == "V";
}

} // namespace

bool DesktopWindow::perform_key_equivalent(const appkit::Event& event) {
    if (is_paste(event)) {
        appkit::View* responder = first_responder();
        if (responder && responder->kind() == appkit::View::Kind::text) {
            auto* text = static_cast<appkit::TextView*>(responder);
            if (text->editable) {
                text->paste();
                return true;
            }
        }
    }
    return Window::perform_key_equivalent(event);
}

} // namespace app::macos::shell_ui
