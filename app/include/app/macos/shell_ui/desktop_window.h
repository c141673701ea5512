// The app's main window. The app has no Edit menu, so the window itself pastes into its text
// controls on Command+V and selects their whole text on Command+A, whatever the keyboard
// layout.
#pragma once

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace app::macos::shell_ui {

// The V and A keys, in any layout.
inline constexpr std::uint16_t V_KEY_CODE = 9;
inline constexpr std::uint16_t A_KEY_CODE = 0;

class DesktopWindow : public platform::appkit::Window {
  public:
    using Window::Window;
    bool perform_key_equivalent(const platform::appkit::Event& event) override;
};

} // namespace app::macos::shell_ui
