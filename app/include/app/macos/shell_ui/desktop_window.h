// The app's main window. The app has no Edit menu, so the window itself answers the editing
// commands of one on its text controls, whatever the keyboard layout: Command+A selects their
// whole text, Command+C and Command+X copy and cut the selection to the general pasteboard, and
// Command+V pastes it.
#pragma once

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

#include <cstdint>

namespace app::macos::shell_ui {

// The A, C, X and V keys, in any layout.
inline constexpr std::uint16_t A_KEY_CODE = 0;
inline constexpr std::uint16_t X_KEY_CODE = 7;
inline constexpr std::uint16_t C_KEY_CODE = 8;
inline constexpr std::uint16_t V_KEY_CODE = 9;

class DesktopWindow : public platform::appkit::Window {
  public:
    using Window::Window;
    bool perform_key_equivalent(const platform::appkit::Event& event) override;
};

} // namespace app::macos::shell_ui
